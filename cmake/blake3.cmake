# kb_blake3: the BLAKE3 reference C library, built from the C sources that
# Debian's librust-blake3-dev installs (Debian ships no compiled libblake3).
# The newest installed version is used. Built without the project's warning
# flags: it is not our code.

file(GLOB KB_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*)
set(KB_BLAKE3_DIR "")
if(KB_BLAKE3_DIRS)
  list(SORT KB_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
  foreach(d ${KB_BLAKE3_DIRS})
    if(EXISTS ${d}/c/blake3.h AND EXISTS ${d}/c/blake3.c)
      set(KB_BLAKE3_DIR ${d}/c)
      break()
    endif()
  endforeach()
endif()
if(NOT KB_BLAKE3_DIR)
  message(FATAL_ERROR
    "The BLAKE3 C sources were not found (/usr/share/cargo/registry/blake3-<version>/c). "
    "Install the Debian package librust-blake3-dev (scripts/install-deps does).")
endif()
message(STATUS "BLAKE3 sources: ${KB_BLAKE3_DIR}")

set(KB_BLAKE3_SOURCES
  ${KB_BLAKE3_DIR}/blake3.c
  ${KB_BLAKE3_DIR}/blake3_dispatch.c
  ${KB_BLAKE3_DIR}/blake3_portable.c)
set(KB_BLAKE3_DEFINES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
  list(APPEND KB_BLAKE3_SOURCES
    ${KB_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${KB_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${KB_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${KB_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
  list(APPEND KB_BLAKE3_DEFINES BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND KB_BLAKE3_SOURCES ${KB_BLAKE3_DIR}/blake3_neon.c)
    list(APPEND KB_BLAKE3_DEFINES BLAKE3_USE_NEON=1)
  endif()
endif()

add_library(kb_blake3 STATIC ${KB_BLAKE3_SOURCES})
target_include_directories(kb_blake3 SYSTEM PUBLIC ${KB_BLAKE3_DIR})
target_compile_definitions(kb_blake3 PRIVATE ${KB_BLAKE3_DEFINES})
set_target_properties(kb_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
