# The browser build reaches the host only through libpicview's C API, and
# the part of libpicview it links (PORTABLE, host/api/CMakeLists.txt) only
# the portable layers: drive, model, the page streamed to a writer, the SVG
# writer and the PDF writer, never cairo's
# writers, the module loader's dlopen or the layers above the api.
set(found "")
file(STRINGS ${SOURCE_DIR}/web/bridge.cpp includes REGEX "^#include")
foreach(line IN LISTS includes)
  if(NOT line MATCHES "^#include <(picview/picview\\.h|emscripten/[a-z_]+\\.h|[a-z_]+)>$")
    string(APPEND found "\n  web/bridge.cpp: ${line}")
  endif()
endforeach()
foreach(file IN LISTS PORTABLE)
  file(STRINGS ${SOURCE_DIR}/host/api/${file} includes REGEX "^#include")
  foreach(line IN LISTS includes)
    # pdf_writer.h for its last date alone, which the settings are checked against.
    if((line MATCHES "\"host/render/" AND NOT line MATCHES "/(streamed_page|svg_writer|pdf_writer)\\.h\"")
       OR line MATCHES "\"host/(batch|cli)/" OR line MATCHES "<(dlfcn\\.h|cairo|pango|hb|harfbuzz|fontconfig)")
      string(APPEND found "\n  host/api/${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the browser build reaches past libpicview's portable part:${found}")
endif()
list(LENGTH PORTABLE count)
message(STATUS "web/bridge.cpp and ${count} files of libpicview's portable part, every include portable")
