# make uninstall: removes the files a make install recorded, the directories
# of picfilter's own that they leave empty, and refreshes (or, once no package
# is left in it, removes) the MIME database it touched.
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no ${MANIFEST}: nothing was installed from this tree")
endif()
file(STRINGS "${MANIFEST}" files)
set(mime_dirs)
foreach(f ${files})
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
  if(f MATCHES "^(.*/mime)/packages/[^/]+\\.xml$")
    list(APPEND mime_dirs "${CMAKE_MATCH_1}")
  endif()
  # A loader taken from gdk-pixbuf's own folder leaves its cache naming it.
  if(f MATCHES "^(.*/gdk-pixbuf-2\\.0)/[^/]+/loaders/[^/]+\\.so$")
    if(EXISTS "${CMAKE_MATCH_1}/gdk-pixbuf-query-loaders")
      set(pixbuf_query "${CMAKE_MATCH_1}/gdk-pixbuf-query-loaders")
    endif()
  endif()
  # Directories named for picfilter are ours; shared ones (bin, share/man…) stay.
  get_filename_component(dir "${f}" DIRECTORY)
  while(dir MATCHES "picfilter" AND IS_DIRECTORY "${dir}")
    # rmdir takes only an empty directory.
    execute_process(COMMAND rmdir "${dir}" RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      break()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()

foreach(mime ${mime_dirs})
  file(GLOB packages "${mime}/packages/*")
  if(NOT packages)
    # Nothing left to describe: the rest was made from our package alone.
    file(REMOVE_RECURSE "${mime}")
  else()
    find_program(update_mime update-mime-database)
    if(update_mime)
      execute_process(COMMAND ${update_mime} "${mime}")
    endif()
  endif()
endforeach()
if(pixbuf_query)
  execute_process(COMMAND ${pixbuf_query} --update-cache)
endif()
file(REMOVE "${MANIFEST}")
