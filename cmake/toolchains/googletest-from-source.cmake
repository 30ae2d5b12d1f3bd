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
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::GTest ALIAS gtest)
      add_library(GTest::Main ALIAS gtest_main)
    endif()
    set(GTest_FOUND TRUE)
    set(GTEST_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER hazkit_provide_googletest
  SUPPORTED_METHODS FIND_PACKAGE)
