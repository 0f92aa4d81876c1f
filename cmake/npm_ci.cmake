# Installs the page tests' npm packages from the committed lock file when
# node_modules lacks one of the devDependencies of package.json at the version
# pinned there (a new package or a new pin reinstalls them all), with a cache
# folder of its own.
#   cmake -DE2E_DIR=<tests/e2e> -DNPM=<npm> -DCACHE=<folder> -P npm_ci.cmake
file(READ "${E2E_DIR}/package.json" manifest)
string(JSON count LENGTH "${manifest}" devDependencies)
set(installed TRUE)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name MEMBER "${manifest}" devDependencies ${i})
  string(JSON pinned GET "${manifest}" devDependencies "${name}")
  set(found "${E2E_DIR}/node_modules/${name}/package.json")
  if(NOT EXISTS "${found}")
    set(installed FALSE)
    break()
  endif()
  file(READ "${found}" package)
  string(JSON version GET "${package}" version)
  if(NOT version STREQUAL pinned)
    set(installed FALSE)
    break()
  endif()
endforeach()
if(installed)
  return()
endif()
file(MAKE_DIRECTORY "${CACHE}")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts --cache "${CACHE}"
  WORKING_DIRECTORY "${E2E_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${rc})")
endif()
