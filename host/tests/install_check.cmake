# Installs the build into a scratch prefix and uses it as a host's project
# would: picview runs from there, a CMake project finds picfilter::picfilter,
# and a compiler given pkg-config's flags builds against the module.
# Run with -DBUILD_DIR=... -DWORK_DIR=...
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(want bin/picview share/man/man1/picview.1 include/picfilter/interface/entry_points.h
             include/picfilter/interface/drawing_records.h)
  if(NOT want IN_LIST installed)
    message(FATAL_ERROR "not installed: ${want} (installed: ${installed})")
  endif()
endforeach()
# Below the library directory, whatever its name.
foreach(pattern "/libpicfilter.so$" "/pkgconfig/picfilter.pc$" "/cmake/picfilter/picfilterConfig.cmake$")
  set(matches ${installed})
  list(FILTER matches INCLUDE REGEX "${pattern}")
  if(NOT matches)
    message(FATAL_ERROR "nothing installed matches ${pattern}")
  endif()
endforeach()

# The installed picview finds the installed module beside it.
run(${prefix}/bin/picview --version)
if(NOT RUN_OUTPUT MATCHES "^picview [0-9.]+ \\(module built ")
  message(FATAL_ERROR "installed picview --version: ${RUN_OUTPUT}")
endif()

set(source "#include <interface/entry_points.h>
#include <cstdio>
int main() {
  uint16_t id = 0;
  if (VwGetInfo(&id, 7) != 1) return 1;
  std::printf(\"%u\\n\", id);
}
")
set(consumer ${WORK_DIR}/consumer)
file(WRITE ${consumer}/main.cpp "${source}")
file(WRITE ${consumer}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(picfilter 0.1 CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE picfilter::picfilter)
")
run(${CMAKE_COMMAND} -S ${consumer} -B ${consumer}/build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${consumer}/build)
run(${consumer}/build/consumer)
if(NOT RUN_OUTPUT STREQUAL "1509\n")
  message(FATAL_ERROR "the CMake consumer printed '${RUN_OUTPUT}'")
endif()

file(GLOB_RECURSE pc ${prefix}/*/picfilter.pc)
get_filename_component(pcdir ${pc} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs picfilter)
string(STRIP "${RUN_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(REGEX MATCH "-L([^ ;]+)" libflag "${flags}")
run(c++ -std=c++20 ${consumer}/main.cpp ${flags} -o ${consumer}/pc-consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${CMAKE_MATCH_1} ${consumer}/pc-consumer)
if(NOT RUN_OUTPUT STREQUAL "1509\n")
  message(FATAL_ERROR "the pkg-config consumer printed '${RUN_OUTPUT}'")
endif()
message(STATUS "installed and used from ${prefix}")
