# Cross build of the deliverables for 64-bit Windows on x86-64 (what wine64 can run here), with
# Debian's MinGW-w64 compilers (package g++-mingw-w64-x86-64-posix).
set(NIMBRA_WINDOWS_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
