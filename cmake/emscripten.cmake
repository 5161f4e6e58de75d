# The WebAssembly build with Debian's emscripten: its own toolchain file,
# found where em-config says emscripten lives.
find_program(PICFILTER_EM_CONFIG em-config REQUIRED)
execute_process(COMMAND ${PICFILTER_EM_CONFIG} EMSCRIPTEN_ROOT
  OUTPUT_VARIABLE PICFILTER_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${PICFILTER_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  set(PICFILTER_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include(${PICFILTER_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
# emcc runs its JavaScript tools under node, and they need Debian's acorn from
# /usr/share/nodejs, which a node from elsewhere does not search: the web
# presets set NODE_PATH for that.
