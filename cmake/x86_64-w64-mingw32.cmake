# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
#
# x64 always computes doubles in SSE2 and its one calling convention keeps
# the stack 16-byte aligned, so no CPU flags are needed.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
# The default Wine prefix is 32-bit and cannot start x64 programs.
set(TOLVANE_WINE_ENV "WINEPREFIX=$ENV{HOME}/.wine64" WINEARCH=win64)
include("${CMAKE_CURRENT_LIST_DIR}/TolvaneMinGW.cmake")
