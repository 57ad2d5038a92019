# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
#
# A Debian package's Depends are read off its binaries by dpkg-shlibdeps, which tells binaries apart with
# file. Without dpkg-shlibdeps CPack would still build the package, with no Depends at all: it installs
# anywhere and then fails to start for want of a library. So no package is built without both.
# A program that is there but cannot be run counts as missing.
cmake_policy(SET CMP0109 NEW)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing)
  foreach(tool_package dpkg-shlibdeps:dpkg-dev file:file)
    string(REPLACE ":" ";" pair ${tool_package})
    list(GET pair 0 tool)
    list(GET pair 1 package)
    find_program(found_${tool} ${tool} NO_CACHE)
    if(NOT found_${tool})
      list(APPEND missing ${tool})
      list(APPEND packages ${package})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " and " tools)
    list(JOIN packages " " names)
    list(LENGTH missing count)
    set(them it)
    if(count GREATER 1)
      set(them them)
    endif()
    message(FATAL_ERROR "cpack -G DEB needs ${tools} to read the package's Depends off its binaries; "
      "without ${them} the package would depend on nothing. Install with: apt-get install ${names}")
  endif()
endif()
