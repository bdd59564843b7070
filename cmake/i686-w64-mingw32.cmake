# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
#
# The build adds the flags that make 32-bit x86 code compute exactly what
# the 64-bit build computes (cmake/TolvaneFlags.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/TolvaneMinGW.cmake")
