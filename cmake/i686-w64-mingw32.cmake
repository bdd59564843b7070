# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
#
# The flags make the 32-bit code compute exactly what the 64-bit native build
# computes (SSE2 doubles instead of x87 extended precision) and keep it safe
# for hosts that call with only 4-byte stack alignment.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
set(TOLVANE_MINGW_FLAGS "-msse2 -mfpmath=sse -mstackrealign")
include("${CMAKE_CURRENT_LIST_DIR}/TolvaneMinGW.cmake")
