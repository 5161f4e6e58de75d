# The parts of picview that need no cairo, no pango, no threads and no
# dlopen, so that the browser build (web/) links them too: the picture model,
# page geometry, text decoding and the SVG writer; and driving the module
# over an input.
set(PICVIEW_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(picview_svg STATIC
  ${PICVIEW_HOST_DIR}/geometry.cpp
  ${PICVIEW_HOST_DIR}/picture.cpp
  ${PICVIEW_HOST_DIR}/svg_writer.cpp
  ${PICVIEW_HOST_DIR}/text_codec.cpp
)
target_include_directories(picview_svg PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(picview_svg PRIVATE ${PICFILTER_WARNINGS})
target_compile_definitions(picview_svg PUBLIC PICVIEW_VERSION="${PROJECT_VERSION}")

add_library(picview_reading STATIC
  ${PICVIEW_HOST_DIR}/driver.cpp
  ${PICVIEW_HOST_DIR}/source.cpp
)
target_include_directories(picview_reading PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(picview_reading PRIVATE ${PICFILTER_WARNINGS})
