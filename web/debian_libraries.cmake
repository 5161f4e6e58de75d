# HarfBuzz (with its subsetter) and zlib for the WebAssembly build, compiled
# from Debian's sources of the very versions the native build links, so that
# a PDF written in the browser has native's font subsets and streams, byte for
# byte. scripts/install-deps web fetches them (scripts/debian-sources).
enable_language(C)  # zlib
set(PICVIEW_DEBIAN_SOURCES_TOOL ${PROJECT_SOURCE_DIR}/scripts/debian-sources)

function(picview_debian_source binary out)
  execute_process(COMMAND ${PICVIEW_DEBIAN_SOURCES_TOOL} --where ${binary}
    OUTPUT_VARIABLE where OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT EXISTS ${where}/.unpacked)
    message(FATAL_ERROR "The source of ${binary} is not fetched: run scripts/install-deps web "
      "(or scripts/debian-sources ${binary})")
  endif()
  set(${out} ${where} PARENT_SCOPE)
endfunction()

picview_debian_source(libharfbuzz0b PICVIEW_HARFBUZZ_SOURCE)
picview_debian_source(zlib1g PICVIEW_ZLIB_SOURCE)

# One translation unit, as HarfBuzz ships it: the library with its
# subsetter (harfbuzz.cc is the same less the subsetter, plus backends for
# other font systems); no FreeType, GLib or ICU.
add_library(picview_wasm_harfbuzz STATIC ${PICVIEW_HARFBUZZ_SOURCE}/src/harfbuzz-subset.cc)
target_include_directories(picview_wasm_harfbuzz SYSTEM PUBLIC ${PICVIEW_HARFBUZZ_SOURCE}/src)
target_compile_options(picview_wasm_harfbuzz PRIVATE -fno-exceptions -fno-rtti -w -Oz)

add_library(picview_wasm_zlib STATIC)
foreach(file adler32 compress crc32 deflate inffast inflate inftrees trees uncompr zutil)
  target_sources(picview_wasm_zlib PRIVATE ${PICVIEW_ZLIB_SOURCE}/${file}.c)
endforeach()
target_include_directories(picview_wasm_zlib SYSTEM PUBLIC ${PICVIEW_ZLIB_SOURCE})
target_compile_options(picview_wasm_zlib PRIVATE -w)
