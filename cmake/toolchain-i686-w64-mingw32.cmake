# Cross build of the deliverables for 32-bit Windows on x86 (the target hosts run), with Debian's
# MinGW-w64 compilers (package g++-mingw-w64-i686-posix).
set(NIMBRA_WINDOWS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)

# SSE2 arithmetic instead of the x87 unit: floats and doubles are rounded where they are stored, as on
# 64-bit builds, so pixels do not depend on register spills. The host may call `main` and the pixel
# functions with a stack aligned to 4 bytes only; realign where SSE code needs 16.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
