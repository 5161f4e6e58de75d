# libpicview exports exactly the functions its header declares, and the
# settings initialiser of the first header, which programs built against it
# call by name: nothing of the layers inside it, nothing the header lost.
# Run with -DLIBRARY=... -DHEADER=...
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${HEADER} declared REGEX "PICVIEW_EXPORT")
set(want picview_settings_init)
foreach(line IN LISTS declared)
  if(line MATCHES "[ *](picview_[a-z_]+)\\(")
    list(APPEND want ${CMAKE_MATCH_1})
  endif()
endforeach()
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[A-Za-z] [A-Za-z_][A-Za-z0-9_]*" entries "${table}")
set(got "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^. " "" name "${entry}")
  list(APPEND got ${name})
endforeach()
list(SORT want)
list(REMOVE_DUPLICATES want)
list(SORT got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "libpicview exports:\n  ${got}\nits header and the first header's initialiser:\n  ${want}")
endif()
list(LENGTH got count)
message(STATUS "${count} functions, as the header declares")
