# Shared part of the MinGW-w64 toolchain files; the including file sets
# HAZKIT_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix variants of the compilers: the same code generation as the win32
# ones for this library, which needs no threads; Debian installs both.
set(CMAKE_C_COMPILER ${HAZKIT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HAZKIT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HAZKIT_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${HAZKIT_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${HAZKIT_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")
set(HAZKIT_MINGW_OBJDUMP ${HAZKIT_MINGW_TRIPLET}-objdump CACHE STRING
  "objdump that reads the PE files of this toolchain")

# Headers and libraries of the target only; programs (python, objdump, wine)
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${HAZKIT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs link everything they use statically (libstdc++, libgcc,
# winpthread), so that they start under wine without the toolchain's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine runs the 64-bit test programs, through wine-emulator.sh: a prefix and
# a wineserver of the build tree's own (in <build>/wine).  Where wine is
# missing the emulator stays unset and tests/windows registers only the
# checks that need no Windows.
if(NOT HAZKIT_MINGW_NO_EMULATOR AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(HAZKIT_WINE NAMES wine)
  if(HAZKIT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      sh "${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh" "${HAZKIT_WINE}"
      "${CMAKE_BINARY_DIR}/wine")
  endif()
endif()
