
# Joins the page of one kind from the frame and the views.
#   cmake -DWEB=<web folder> -DKIND=html|js|css -DOUT=<file> -P join_page.cmake
#
# WEB holds frame/ (the window around the views), views/<id>/ (one folder per
# view) and views.list, which names every view folder exactly once, one line
# after the other; the views join in the order of the list, for every kind.
# A folder named in the list that is missing, or a folder of views/ that the
# list does not name, stops the build. In the list, a line may name several
# views, and a "#" starts a comment.
#
# html: frame/index.html is the document. Its line "<!-- views: sections -->"
#   (inside main) gives way to the views' view.html files, and its line
#   "<!-- views: overlays -->" to their overlay.html files. Each marker is
#   there exactly once.
# css:  the frame's *.css files, then the views' *.css files, then the frame's
#   *.css files whose names sort at or after "90" (overlays and toast, which
#   must win the cascade over every view).
# js:   each scope goes inside a try block, so the names it declares at its
#   top level stay private to it (the module is strict, so even its function
#   declarations are block-scoped), and an error thrown while it loads is
#   reported as an uncaught error instead of ending the script for every scope
#   after it. The scopes: the frame's *.js files; then one per line of the
#   list, its views' *.js files; and after each view, one per folder inside
#   the view's folder (a part of the view with names of its own).
# Within a folder, files join in the byte order of their names.

cmake_minimum_required(VERSION 3.25)

set(marker_sections "<!-- views: sections -->")
set(marker_overlays "<!-- views: overlays -->")

function(fail msg)
  message(FATAL_ERROR "join_page: ${msg}")
endfunction()

function(read_part part out)
  file(READ "${part}" text)
  if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
    string(APPEND text "\n") # so that a closing line is never inside a comment
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The files of a folder ending in ext, in the byte order of their names.
function(files_of dir ext out)
  file(GLOB found LIST_DIRECTORIES false "${dir}/*${ext}")
  list(SORT found COMPARE STRING)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Appends one scope of scripts to the variable joined of the caller.
function(append_scope name files)
  if(files STREQUAL "")
    return()
  endif()
  set(text "")
  foreach(part IN LISTS files)
    file(RELATIVE_PATH rel "${WEB}" "${part}")
    read_part("${part}" part_text)
    string(APPEND text "// ${rel}\n${part_text}")
  endforeach()
  string(APPEND joined "// ==== ${name}: a scope of its own ====\ntry {\n${text}} catch (e) {\n"
                       "  setTimeout(() => { throw e; }, 0);\n}\n")
  set(joined "${joined}" PARENT_SCOPE)
endfunction()

# Replaces the one line that is exactly marker in the document.
function(fill_marker doc_var marker text)
  set(doc "${${doc_var}}")
  set(line "\n${marker}\n")
  string(FIND "${doc}" "${line}" at)
  string(FIND "${doc}" "${line}" last REVERSE)
  if(at EQUAL -1)
    fail("frame/index.html has no line \"${marker}\"")
  elseif(NOT at EQUAL last)
    fail("frame/index.html has the line \"${marker}\" more than once")
  endif()
  string(LENGTH "${line}" len)
  math(EXPR after "${at} + ${len}")
  string(SUBSTRING "${doc}" 0 ${at} head)
  string(SUBSTRING "${doc}" ${after} -1 tail)
  set(${doc_var} "${head}\n${text}${tail}" PARENT_SCOPE)
endfunction()

foreach(param WEB KIND OUT)
  if(NOT DEFINED ${param})
    fail("-D${param}=... is missing")
  endif()
endforeach()
if(NOT KIND MATCHES "^(html|js|css)$")
  fail("KIND is html, js or css, not \"${KIND}\"")
endif()
set(frame "${WEB}/frame")
if(NOT IS_DIRECTORY "${frame}")
  fail("${frame} is missing")
endif()

# The list: lines of view ids (a scope each), in order.
if(NOT EXISTS "${WEB}/views.list")
  fail("${WEB}/views.list is missing")
endif()
file(STRINGS "${WEB}/views.list" list_lines)
set(scopes "") # one entry per line: its ids joined with "+"
set(views "")
foreach(line IN LISTS list_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX MATCHALL "[^ \t]+" ids "${line}")
  if(ids STREQUAL "")
    continue()
  endif()
  foreach(id IN LISTS ids)
    if(NOT id MATCHES "^[a-z0-9][a-z0-9-]*$")
      fail("views.list: \"${id}\" is no view id (lower-case letters, digits and dashes)")
    endif()
    if(id IN_LIST views)
      fail("views.list names \"${id}\" twice")
    endif()
    if(NOT IS_DIRECTORY "${WEB}/views/${id}")
      fail("views.list names \"${id}\", but views/${id}/ is missing")
    endif()
    list(APPEND views "${id}")
  endforeach()
  string(REPLACE ";" "+" scope "${ids}")
  list(APPEND scopes "${scope}")
endforeach()

# Every folder of views/ is in the list, and holds only what the join takes.
file(GLOB entries LIST_DIRECTORIES true "${WEB}/views/*")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(NOT IS_DIRECTORY "${entry}")
    fail("views/${name}: views/ holds view folders only")
  endif()
  if(NOT name IN_LIST views)
    fail("views/${name}/ is not named in views.list")
  endif()
  file(GLOB inner LIST_DIRECTORIES true "${entry}/*")
  foreach(part IN LISTS inner)
    get_filename_component(part_name "${part}" NAME)
    if(IS_DIRECTORY "${part}")
      file(GLOB deeper LIST_DIRECTORIES true "${part}/*")
      foreach(d IN LISTS deeper)
        get_filename_component(d_name "${d}" NAME)
        if(IS_DIRECTORY "${d}" OR NOT d_name MATCHES "\\.js$")
          fail("views/${name}/${part_name}/${d_name}: a folder inside a view holds scripts only")
        endif()
      endforeach()
    elseif(part_name MATCHES "\\.html$" AND NOT part_name MATCHES "^(view|overlay)\\.html$")
      fail("views/${name}/${part_name}: a view's markup is view.html and overlay.html")
    endif()
  endforeach()
endforeach()

set(joined "")
if(KIND STREQUAL "html")
  if(NOT EXISTS "${frame}/index.html")
    fail("frame/index.html is missing")
  endif()
  file(READ "${frame}/index.html" joined)
  set(sections "")
  set(overlays "")
  foreach(id IN LISTS views)
    foreach(which sections overlays)
      if(which STREQUAL "sections")
        set(part "${WEB}/views/${id}/view.html")
      else()
        set(part "${WEB}/views/${id}/overlay.html")
      endif()
      if(EXISTS "${part}")
        read_part("${part}" text)
        string(APPEND ${which} "${text}")
      endif()
    endforeach()
  endforeach()
  fill_marker(joined "${marker_sections}" "${sections}")
  fill_marker(joined "${marker_overlays}" "${overlays}")
elseif(KIND STREQUAL "css")
  files_of("${frame}" ".css" frame_css)
  set(late "")
  foreach(part IN LISTS frame_css)
    get_filename_component(name "${part}" NAME)
    if(name STRLESS "90")
      read_part("${part}" text)
      string(APPEND joined "${text}")
    else()
      list(APPEND late "${part}")
    endif()
  endforeach()
  foreach(id IN LISTS views)
    files_of("${WEB}/views/${id}" ".css" view_css)
    foreach(part IN LISTS view_css)
      read_part("${part}" text)
      string(APPEND joined "${text}")
    endforeach()
  endforeach()
  foreach(part IN LISTS late)
    read_part("${part}" text)
    string(APPEND joined "${text}")
  endforeach()
else()
  files_of("${frame}" ".js" frame_js)
  append_scope("frame" "${frame_js}")
  foreach(scope IN LISTS scopes)
    string(REPLACE "+" ";" ids "${scope}")
    set(files "")
    set(names "")
    foreach(id IN LISTS ids)
      files_of("${WEB}/views/${id}" ".js" view_js)
      list(APPEND files ${view_js})
      list(APPEND names "views/${id}")
    endforeach()
    string(REPLACE ";" " + " name "${names}")
    append_scope("${name}" "${files}")
    foreach(id IN LISTS ids)
      file(GLOB inner LIST_DIRECTORIES true "${WEB}/views/${id}/*")
      list(SORT inner COMPARE STRING)
      foreach(part IN LISTS inner)
        if(IS_DIRECTORY "${part}")
          files_of("${part}" ".js" part_js)
          get_filename_component(part_name "${part}" NAME)
          append_scope("views/${id}/${part_name}" "${part_js}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()

# Write only on change, so an unchanged page does not rebuild what embeds it.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL joined)
  file(WRITE "${OUT}" "${joined}")
endif()
