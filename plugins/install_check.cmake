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

# make uninstall taking the loader from gdk-pixbuf's own folder refreshes the
# cache there, with that gdk-pixbuf's own gdk-pixbuf-query-loaders.
set(pixbuf ${WORK_DIR}/uninstall/lib/gdk-pixbuf-2.0)
file(WRITE ${pixbuf}/2.10.0/loaders/libpixbufloader-lotus-pic.so "")
file(WRITE ${pixbuf}/gdk-pixbuf-query-loaders "#!/bin/sh\necho \"$@\" > \"$0.ran\"\n")
file(CHMOD ${pixbuf}/gdk-pixbuf-query-loaders PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK_DIR}/uninstall/manifest "${pixbuf}/2.10.0/loaders/libpixbufloader-lotus-pic.so\n")
run(${CMAKE_COMMAND} -DMANIFEST=${WORK_DIR}/uninstall/manifest
    -P ${CMAKE_CURRENT_LIST_DIR}/../cmake/uninstall.cmake)
if(EXISTS ${pixbuf}/2.10.0/loaders/libpixbufloader-lotus-pic.so)
  message(FATAL_ERROR "make uninstall left the loader")
endif()
if(NOT EXISTS ${pixbuf}/gdk-pixbuf-query-loaders.ran)
  message(FATAL_ERROR "make uninstall left gdk-pixbuf's loaders cache naming the loader")
endif()
file(READ ${pixbuf}/gdk-pixbuf-query-loaders.ran ran)
if(NOT ran STREQUAL "--update-cache\n")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders run with '${ran}'")
endif()
