# Joins the page sources of one folder into one file.
#   cmake -DDIR=<folder> -DEXT=.js -DOUT=<file> [-DSCOPES=ON] -P join_page.cmake
#
# The entries of DIR are its files whose name ends in EXT and its folders,
# taken together in the byte order of their names; a folder stands for its
# own files ending in EXT, in the byte order of their names. The entries go
# into OUT one after the other.
#
# With SCOPES (the script), each entry is one scope of its own: its text goes
# inside a try block, so the names it declares at its top level stay private
# to it (the module is strict, so even its function declarations are
# block-scoped), and an error thrown while it loads is reported as an
# uncaught error instead of ending the script for every entry after it.
# The files of one folder share their folder's scope.
file(GLOB entries LIST_DIRECTORIES true "${DIR}/*")
list(SORT entries COMPARE STRING)

function(read_part part out)
  file(READ "${part}" text)
  if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
    string(APPEND text "\n") # so that a closing line is never inside a comment
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(joined "")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  get_filename_component(ext "${entry}" LAST_EXT)
  set(text "")
  if(IS_DIRECTORY "${entry}")
    file(GLOB inner LIST_DIRECTORIES true "${entry}/*")
    list(SORT inner COMPARE STRING)
    foreach(part IN LISTS inner)
      if(IS_DIRECTORY "${part}")
        message(FATAL_ERROR "join_page: ${part}: a folder of the page holds files only")
      endif()
      get_filename_component(part_name "${part}" NAME)
      get_filename_component(part_ext "${part}" LAST_EXT)
      if(part_ext STREQUAL EXT)
        read_part("${part}" part_text)
        if(SCOPES)
          string(APPEND text "// ${name}/${part_name}\n")
        endif()
        string(APPEND text "${part_text}")
      endif()
    endforeach()
  elseif(ext STREQUAL EXT)
    read_part("${entry}" text)
  else()
    continue()
  endif()
  if(SCOPES)
    string(APPEND joined "// ==== ${name}: a scope of its own ====\ntry {\n${text}} catch (e) {\n"
                         "  setTimeout(() => { throw e; }, 0);\n}\n")
  else()
    string(APPEND joined "${text}")
  endif()
endforeach()
# Write only on change, so an unchanged page does not rebuild what embeds it.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL joined)
  file(WRITE "${OUT}" "${joined}")
endif()
