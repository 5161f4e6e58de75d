# The plug-ins as make install leaves them in a scratch prefix: each where
# its program looks below the prefix, the loader and the Qt plugin reading
# charts from there with no help from the build tree, the files of the
# delegate and the extension in place.
# Run with -DBUILD_DIR=... -DWORK_DIR=... and the paths below relative to the prefix:
#   -DPIXBUF_DIR= -DQT_DIR= -DQUERY_LOADERS= -DPIXBUF_TESTS= -DQT_TESTS=
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(want
  share/picfilter/imagemagick/delegates.xml share/picfilter/imagemagick/magic.xml
  share/inkscape/extensions/lotus_pic_input.inx share/inkscape/extensions/lotus_pic_input.sh)
if(PIXBUF_DIR)
  list(APPEND want ${PIXBUF_DIR}/libpixbufloader-lotus-pic.so)
endif()
if(QT_DIR)
  list(APPEND want ${QT_DIR}/imageformats/libqlotuspic.so)
endif()
foreach(file ${want})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND test -x ${prefix}/share/inkscape/extensions/lotus_pic_input.sh
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Inkscape extension's script is not executable")
endif()

# The installed plug-ins find the installed libpicview, and it the module.
if(PIXBUF_DIR)
  run(${QUERY_LOADERS} ${prefix}/${PIXBUF_DIR}/libpixbufloader-lotus-pic.so)
  file(WRITE ${WORK_DIR}/loaders.cache "${RUN_OUTPUT}")
  run(${CMAKE_COMMAND} -E env PICVIEW_TEST_LOADERS_CACHE=${WORK_DIR}/loaders.cache
      PICVIEW_TEST_SHARE=${prefix}/share
      ${PIXBUF_TESTS} --gtest_filter=*OpensEveryChart*:*TheCache*)
endif()
if(QT_DIR)
  run(${CMAKE_COMMAND} -E env PICVIEW_TEST_QT_PLUGIN_PATH=${prefix}/${QT_DIR}
      ${QT_TESTS} --gtest_filter=*ReadsEveryChart*)
endif()
