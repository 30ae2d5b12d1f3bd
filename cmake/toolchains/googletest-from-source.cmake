# Serves find_package(GTest) from GoogleTest's sources, compiled with the
# toolchain in use: Debian packages GoogleTest built for the build host only,
# and its sources (package googletest) for everything else.  The MinGW
# presets include this file through CMAKE_PROJECT_TOP_LEVEL_INCLUDES.
set(HAZKIT_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
  "GoogleTest sources, compiled for the target (Debian package googletest)")

macro(hazkit_provide_googletest method package)
  if("${package}" STREQUAL "GTest" AND EXISTS "${HAZKIT_GOOGLETEST_SOURCE}/CMakeLists.txt")
    if(NOT TARGET GTest::gtest)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory("${HAZKIT_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/googletest"
        EXCLUDE_FROM_ALL)
      # GoogleTest defines some of these names itself, depending on its version.
      foreach(alias_target gtest:GTest::gtest gtest_main:GTest::gtest_main
                           gtest:GTest::GTest gtest_main:GTest::Main)
        string(REPLACE ":GTest::" ";GTest::" alias_pair "${alias_target}")
        list(GET alias_pair 0 alias_real)
        list(GET alias_pair 1 alias_name)
        if(NOT TARGET ${alias_name})
          add_library(${alias_name} ALIAS ${alias_real})
        endif()
      endforeach()
    endif()
    set(GTest_FOUND TRUE)
    set(GTEST_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER hazkit_provide_googletest
  SUPPORTED_METHODS FIND_PACKAGE)
