# Installs the page tests' npm packages from the committed lock file when
# node_modules is missing, with a cache folder of its own.
#   cmake -DE2E_DIR=<tests/e2e> -DNPM=<npm> -DCACHE=<folder> -P npm_ci.cmake
if(EXISTS "${E2E_DIR}/node_modules/playwright-core/package.json")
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
