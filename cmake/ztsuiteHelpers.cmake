# CMake helpers for projects that build test libraries and run suites with ztsuite; the package
# configuration includes them, and the ztsuite build itself uses them.
#
# ztsuite_add_test_library(NAME SOURCES...)
#   A test library lib<NAME>.so from C or C++ sources: a MODULE (the engine opens it by name; nothing
#   links against it), linked against the one engine of the process so that its calls into the
#   variable store and the logs resolve there, refusing undefined symbols at link time rather than at
#   the first run. It is written to the current binary folder, where ztsuite_add_suite puts the suites.
#
# ztsuite_add_suite(NAME SUITE.xml [ARGS...])
#   A CTest test NAME that runs `ztsuite run SUITE.xml ARGS...` on a copy of the suite in the current
#   binary folder (so that its relative "dll" finds the libraries made there), with the run's results
#   under <binary folder>/NAME-logs and, when the program offers it, the JUnit report at
#   <binary folder>/NAME-logs/junit.xml: inside the test's own folder, so that it never lands on a
#   suite's copy or on another test's file. Two suites of one folder whose copies would be the same
#   file are a configure-time error. The test passes when the suite passes. Suites take the ztsuite
#   resource lock, so that `ctest -j` never starts two at once (one run at a time on a station's lock
#   is the program's rule; a run on several units, --units, is one run and one test).

function(ztsuite_add_test_library name)
  if(NOT ARGN)
    message(FATAL_ERROR "ztsuite_add_test_library(${name}): no source files given")
  endif()
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE ztsuite::ztsuite)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(ztsuite_add_suite name suite)
  get_filename_component(source ${suite} ABSOLUTE)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "ztsuite_add_suite(${name}): no suite file ${source}")
  endif()
  get_filename_component(file ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${file})
  # The same suite may be added twice (with other arguments); two suites of one name may not, since the
  # second copy would replace the first.
  get_property(copies DIRECTORY PROPERTY ZTSUITE_SUITE_COPIES)
  foreach(entry IN LISTS copies)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 other_copy)
    list(GET entry 1 other_source)
    list(GET entry 2 other_name)
    if(other_copy STREQUAL copy AND NOT other_source STREQUAL source)
      message(FATAL_ERROR "ztsuite_add_suite(${name} ${suite}): its copy ${copy} would replace the copy of "
        "${other_source} that the test ${other_name} runs; give one of the suite files another name")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY ZTSUITE_SUITE_COPIES "${copy}|${source}|${name}")
  configure_file(${source} ${copy} COPYONLY)

  # Whether this ztsuite writes a JUnit report to a path of our choosing; asked once per build folder.
  # (Inside the ztsuite build the program is not built yet when suites are added: no report there.)
  set(imported OFF)
  if(TARGET ztsuite::cli)
    get_target_property(imported ztsuite::cli IMPORTED)
  endif()
  if(imported AND NOT DEFINED ZTSUITE_HAS_JUNIT_OPTION)
    get_target_property(program ztsuite::cli LOCATION)
    execute_process(COMMAND ${program} --help OUTPUT_VARIABLE help ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND help MATCHES "--junit")
      set(ZTSUITE_HAS_JUNIT_OPTION ON CACHE INTERNAL "ztsuite run takes --junit PATH")
    else()
      set(ZTSUITE_HAS_JUNIT_OPTION OFF CACHE INTERNAL "ztsuite run takes --junit PATH")
    endif()
  endif()
  set(report)
  if(ZTSUITE_HAS_JUNIT_OPTION)
    set(report --junit ${CMAKE_CURRENT_BINARY_DIR}/${name}-logs/junit.xml)
  endif()

  add_test(NAME ${name}
    COMMAND $<TARGET_FILE:ztsuite::cli> run ${copy} --logs ${CMAKE_CURRENT_BINARY_DIR}/${name}-logs ${report} ${ARGN}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ztsuite)
endfunction()
