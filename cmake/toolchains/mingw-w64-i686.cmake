# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (posix thread
# model).  The processor name is "x86" so that the root CMakeLists.txt adds
# -msse2 -mfpmath=sse: SSE2 arithmetic in double, no x87 excess precision.
# No emulator: running 32-bit programs would need wine's i386 half, which is
# not installed; the DLLs of this build are checked by their export table.
set(HAZKIT_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HAZKIT_MINGW_NO_EMULATOR ON)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
