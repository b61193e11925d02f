# Instrumented builds. Both options apply to every target of the tree, so the instrumented code
# is exactly the code of the normal build.
#
#   QUILLON_SANITIZE  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer; any
#                     finding aborts the program.
#   QUILLON_FUZZ      the same, plus libFuzzer coverage instrumentation, and the fuzz targets of
#                     fuzz/ (clang only).
#
# The test suite builds such a tree itself (tests/reliability); nothing else needs these options.

option(QUILLON_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUILLON_FUZZ "Build with sanitizers and libFuzzer instrumentation, and the fuzz targets (clang)" OFF)

if(QUILLON_SANITIZE OR QUILLON_FUZZ)
  set(_quillon_sanitizers -fsanitize=address,undefined)
  add_compile_options(${_quillon_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(${_quillon_sanitizers})
endif()

if(QUILLON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang (libFuzzer); this tree uses ${CMAKE_CXX_COMPILER_ID}. "
                        "Configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++.")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
