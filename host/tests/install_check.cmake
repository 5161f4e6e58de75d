# Installs the build into a scratch prefix and uses it as a host's project
# would: picview runs from there, a CMake project finds picfilter::picfilter
# and builds a C and a C++ host, and a strict C99 compiler given pkg-config's
# flags builds the C host against the module.
# Run with -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=...
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(want bin/picview share/man/man1/picview.1)
  if(NOT want IN_LIST installed)
    message(FATAL_ERROR "not installed: ${want} (installed: ${installed})")
  endif()
endforeach()
# The headers are exactly those of interface/, and libpicview's.
file(GLOB want_headers RELATIVE ${SOURCE_DIR}/interface ${SOURCE_DIR}/interface/*.h)
list(TRANSFORM want_headers PREPEND include/picfilter/)
list(APPEND want_headers include/picview/picview.h)
set(headers ${installed})
list(FILTER headers INCLUDE REGEX "^include/")
list(SORT want_headers)
list(SORT headers)
if(NOT headers STREQUAL want_headers)
  message(FATAL_ERROR "installed headers: ${headers}\nwanted: ${want_headers}")
endif()
# Below the library directory, whatever its name.
foreach(pattern "/libpicfilter.so$" "/pkgconfig/picfilter.pc$" "/cmake/picfilter/picfilterConfig.cmake$"
        "/libpicview.so$" "/pkgconfig/picview.pc$")
  set(matches ${installed})
  list(FILTER matches INCLUDE REGEX "${pattern}")
  if(NOT matches)
    message(FATAL_ERROR "nothing installed matches ${pattern}")
  endif()
endforeach()

# The versioned library with its two links: libpicfilter.so (what hosts load
# by path and the linker finds) -> libpicfilter.so.0 (its SONAME, what linked
# hosts need) -> the file itself.
set(libs ${installed})
list(FILTER libs INCLUDE REGEX "/libpicfilter\\.so$")
set(plugin ${prefix}/${libs})
get_filename_component(libdir ${plugin} DIRECTORY)
file(READ_SYMLINK ${plugin} link)
if(NOT link STREQUAL "libpicfilter.so.0")
  message(FATAL_ERROR "libpicfilter.so links to '${link}', not libpicfilter.so.0")
endif()
file(READ_SYMLINK ${libdir}/${link} real)
if(NOT real MATCHES "^libpicfilter\\.so\\.0\\.[0-9]+\\.[0-9]+$" OR IS_SYMLINK ${libdir}/${real})
  message(FATAL_ERROR "libpicfilter.so.0 links to '${real}'")
endif()
run(readelf -d ${libdir}/${real})
if(NOT RUN_OUTPUT MATCHES "\\(SONAME\\)[^\n]*\\[libpicfilter\\.so\\.0\\]")
  message(FATAL_ERROR "${real} does not name itself libpicfilter.so.0:\n${RUN_OUTPUT}")
endif()

# The installed picview finds the installed module beside it.
run(${prefix}/bin/picview --version)
if(NOT RUN_OUTPUT MATCHES "^picview [0-9.]+ \\(module built ")
  message(FATAL_ERROR "installed picview --version: ${RUN_OUTPUT}")
endif()

set(cxx_source "#include <picfilter/entry_points.h>
#include <picfilter/filter_info.h>
#include <cstdio>
int main() {
  uint16_t id = 0;
  if (VwGetInfo(&id, InfoFormatIds) != 1) return 1;
  std::printf(\"%u\\n\", id);
}
")
set(consumer ${WORK_DIR}/consumer)
file(WRITE ${consumer}/main.cpp "${cxx_source}")
file(COPY ${SOURCE_DIR}/host/tests/c_host.c DESTINATION ${consumer})
file(WRITE ${consumer}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer C CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
find_package(picfilter 0.1 CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE picfilter::picfilter)
add_executable(c_host c_host.c)
target_compile_options(c_host PRIVATE -Wall -Wextra -Werror -pedantic)
target_link_libraries(c_host PRIVATE picfilter::picfilter)
")
run(${CMAKE_COMMAND} -S ${consumer} -B ${consumer}/build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${consumer}/build)
run(${consumer}/build/consumer)
if(NOT RUN_OUTPUT STREQUAL "1509\n")
  message(FATAL_ERROR "the CMake consumer printed '${RUN_OUTPUT}'")
endif()
set(c_host_says "lines 2, end\n")
run(${consumer}/build/c_host)
if(NOT RUN_OUTPUT STREQUAL c_host_says)
  message(FATAL_ERROR "the C host built through the CMake package printed '${RUN_OUTPUT}'")
endif()

file(GLOB_RECURSE pc ${prefix}/*/picfilter.pc)
get_filename_component(pcdir ${pc} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs picfilter)
string(STRIP "${RUN_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(REGEX MATCH "-L([^ ;]+)" libflag "${flags}")
run(gcc -std=c99 -Wall -Wextra -Werror -pedantic ${consumer}/c_host.c ${flags}
    -o ${consumer}/pc-c-host)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${CMAKE_MATCH_1} ${consumer}/pc-c-host)
if(NOT RUN_OUTPUT STREQUAL c_host_says)
  message(FATAL_ERROR "the C host built through pkg-config printed '${RUN_OUTPUT}'")
endif()
# Every installed header stands alone, in C99 and in C++17.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags picfilter)
string(STRIP "${RUN_OUTPUT}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
foreach(header ${headers})
  string(REPLACE "include/" "" name ${header})
  string(MAKE_C_IDENTIFIER ${name} stem)
  file(WRITE ${consumer}/alone/${stem}.c "#include <${name}>\nint main(void) { return 0; }\n")
  run(gcc -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only ${cflags}
      ${consumer}/alone/${stem}.c)
  run(g++ -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only ${cflags} -x c++
      ${consumer}/alone/${stem}.c)
endforeach()
# A C99 program on libpicview, built from pkg-config's flags alone, writes
# the SVG the installed picview writes: libpicview finds the module beside it.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs picview)
string(STRIP "${RUN_OUTPUT}" picview_flags)
separate_arguments(picview_flags UNIX_COMMAND "${picview_flags}")
run(gcc -std=c99 -Wall -Wextra -Werror -pedantic ${SOURCE_DIR}/host/tests/picview_c99.c
    ${picview_flags} -o ${consumer}/picview-c99)
set(chart ${SOURCE_DIR}/tests/data/corpus/pcsig0588-demo.pic)
file(COPY ${chart} DESTINATION ${consumer})
file(RENAME ${consumer}/pcsig0588-demo.pic ${consumer}/chart.pic)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${consumer}/picview-c99
                        ${chart}
                OUTPUT_VARIABLE api_svg ERROR_VARIABLE api_says RESULT_VARIABLE api_status)
run(${prefix}/bin/picview render ${consumer}/chart.pic -f svg -o -)
if(NOT api_status EQUAL 0 OR NOT api_svg STREQUAL RUN_OUTPUT OR NOT api_says MATCHES "^lines [0-9]+, polygons [0-9]+, texts [1-9]")
  message(FATAL_ERROR "the C99 program on libpicview (${api_status}) said '${api_says}'")
endif()
run(readelf -d ${consumer}/picview-c99)
if(NOT RUN_OUTPUT MATCHES "\\(NEEDED\\)[^\n]*\\[libpicview\\.so\\.0\\]")
  message(FATAL_ERROR "the C99 program does not need libpicview.so.0:\n${RUN_OUTPUT}")
endif()
run(readelf -d ${consumer}/pc-c-host)
if(NOT RUN_OUTPUT MATCHES "\\(NEEDED\\)[^\n]*\\[libpicfilter\\.so\\.0\\]")
  message(FATAL_ERROR "the C host does not need libpicfilter.so.0:\n${RUN_OUTPUT}")
endif()
message(STATUS "installed and used from ${prefix}")
