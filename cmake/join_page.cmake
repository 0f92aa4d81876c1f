# Joins the page sources of one folder into one file: every file of DIR whose
# name ends in EXT, in the byte order of the names, one after the other.
#   cmake -DDIR=<folder> -DEXT=.js -DOUT=<file> -P join_page.cmake
file(GLOB parts LIST_DIRECTORIES false "${DIR}/*${EXT}")
list(SORT parts COMPARE STRING)
set(joined "")
foreach(part IN LISTS parts)
  file(READ "${part}" text)
  string(APPEND joined "${text}")
endforeach()
# Write only on change, so an unchanged page does not rebuild what embeds it.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL joined)
  file(WRITE "${OUT}" "${joined}")
endif()
