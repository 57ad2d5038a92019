# One place for warning and sanitizer flags; every target of ours links ztsuite_warnings.
add_library(ztsuite_warnings INTERFACE)
target_compile_options(ztsuite_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnull-dereference -Wformat=2 -Werror=format-security
  -Wimplicit-fallthrough
  # C test libraries and examples share the list; these mean nothing to C.
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>)
if(ZTSUITE_WERROR)
  target_compile_options(ztsuite_warnings INTERFACE -Werror)
endif()

if(ZTSUITE_SANITIZE AND ZTSUITE_TSAN)
  message(FATAL_ERROR "ZTSUITE_SANITIZE and ZTSUITE_TSAN cannot be combined: use two build folders")
endif()
if(ZTSUITE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ZTSUITE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZTSUITE_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # Every object of ours carries the fuzzer's coverage counters; only the fuzz programs link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ZTSUITE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
