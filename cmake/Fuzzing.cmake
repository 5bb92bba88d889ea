option(ORVO_FUZZ "Build the libFuzzer targets of tests/fuzz (and only the libraries they need); needs clang" OFF)

if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz tree needs clang with libFuzzer: configure it with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Every library is instrumented for coverage and checked by the sanitizers; the fuzz targets
  # add libFuzzer's main when they are linked.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
