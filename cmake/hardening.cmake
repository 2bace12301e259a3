# Extra builds for hardening, each in a build directory of its own:
#   ZENTU_FUZZ  libFuzzer targets under tests/fuzz (needs clang; AddressSanitizer and
#               UndefinedBehaviorSanitizer included, the code instrumented for coverage)
#   ZENTU_TSAN  ThreadSanitizer over everything built (CI runs the unit tests of the
#               multiplexer, the client library with its engine and hub, and the displays)
option(ZENTU_FUZZ "build the libFuzzer targets under tests/fuzz (clang only)" OFF)
option(ZENTU_TSAN "build with ThreadSanitizer" OFF)

if(ZENTU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZENTU_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  if(ZENTU_SANITIZE OR ZENTU_TSAN)
    message(FATAL_ERROR "ZENTU_FUZZ brings its own sanitizers; leave ZENTU_SANITIZE and ZENTU_TSAN off")
  endif()
  # clang 14 cannot emit the function sanitizer's prologue data for coroutines ("Cannot
  # represent a difference across sections"); -O1 with line tables keeps the build short.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZENTU_TSAN)
  if(ZENTU_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
