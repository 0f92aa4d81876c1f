# Fails when a C++ file of the tree differs from the house style (.clang-format).
#   cmake -DSOURCE=<tree> -DCLANG_FORMAT=<program> -P check_format.cmake
#
# The files: every .cpp and .h under src/, tests/ and bench/ (the page tests'
# node_modules aside). Each one that clang-format would change is named with
# the first place it would change, and the check fails; a missing clang-format
# fails it too, since a check that could not run is no clean result.
cmake_minimum_required(VERSION 3.25)

if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "check_format: clang-format is not installed (scripts/install-deps installs it)")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false
  "${SOURCE}/src/*.cpp" "${SOURCE}/src/*.h"
  "${SOURCE}/tests/*.cpp" "${SOURCE}/tests/*.h"
  "${SOURCE}/bench/*.cpp" "${SOURCE}/bench/*.h")
list(FILTER files EXCLUDE REGEX "/node_modules/")
list(SORT files)

# One run over every file; each violation is a line "<file>:<line>:<col>: error: ...".
execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror ${files}
  WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
string(REGEX MATCHALL "[^\n]*: error: [^\n]*" violations "${err}")
set(differing "")
foreach(v IN LISTS violations)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: error:.*" "" f "${v}")
  file(RELATIVE_PATH rel "${SOURCE}" "${f}")
  if(NOT rel IN_LIST differing)
    list(APPEND differing "${rel}")
    message(STATUS "differs: ${rel}: ${v}")
  endif()
endforeach()
list(LENGTH differing differ)
if(NOT rc EQUAL 0 AND differ EQUAL 0)
  message(FATAL_ERROR "check_format: clang-format failed (${rc}): ${err}")
endif()

list(LENGTH files total)
if(differ GREATER 0)
  message(FATAL_ERROR "check_format: ${differ} of ${total} files differ from .clang-format "
    "(clang-format -i <file> mends one)")
endif()
message(STATUS "check_format: ${total} files follow .clang-format")
