# Desktop and shell integration, installed beside picview: the chart MIME
# type, file(1) magic, the thumbnailer and shell completions.
set(PICVIEW_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${PICVIEW_DESKTOP_DIR}/picfilter.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# libmagic reads its compiled database and ignores fragments dropped beside it,
# so this one is named with file -m (docs/desktop.md).
install(FILES ${PICVIEW_DESKTOP_DIR}/lotus-pic.magic
  DESTINATION ${CMAKE_INSTALL_DATADIR}/picfilter)

# File managers run it for each chart whose preview they lack.
install(FILES ${PICVIEW_DESKTOP_DIR}/picview.thumbnailer
  DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# Loaded by bash-completion when picview is first completed.
install(FILES ${PICVIEW_DESKTOP_DIR}/picview.bash RENAME picview
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# zsh's own directory for a prefix other than /usr; the Debian package moves
# it to the vendor directory Debian's zsh reads.
install(FILES ${PICVIEW_DESKTOP_DIR}/_picview
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)

# A direct install refreshes the prefix's MIME database so that the desktop
# sees the type at once. Staged installs (DESTDIR, the Debian package) leave
# that to the target system, where shared-mime-info runs on a trigger.
install(CODE "set(PICVIEW_MIME_DIR \"${CMAKE_INSTALL_DATADIR}/mime\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    if(NOT IS_ABSOLUTE "${PICVIEW_MIME_DIR}")
      set(PICVIEW_MIME_DIR "${CMAKE_INSTALL_PREFIX}/${PICVIEW_MIME_DIR}")
    endif()
    find_program(PICVIEW_UPDATE_MIME update-mime-database)
    if(PICVIEW_UPDATE_MIME)
      execute_process(COMMAND ${PICVIEW_UPDATE_MIME} "${PICVIEW_MIME_DIR}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(WARNING "update-mime-database ${PICVIEW_MIME_DIR} failed")
      endif()
    else()
      message(STATUS "no update-mime-database: the chart type shows after the next refresh")
    endif()
  endif()
]])

# make deb: the Debian package of all the above, in package/ of the build.
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT_DIR=${CMAKE_BINARY_DIR}/package
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/make-deb.cmake
  VERBATIM)
add_dependencies(deb picview picfilter)
