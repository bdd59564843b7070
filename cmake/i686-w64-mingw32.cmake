# Cross build for 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix).
#
# The flags make the 32-bit code compute exactly what the 64-bit native build
# computes (SSE2 doubles instead of x87 extended precision, no contraction)
# and keep it safe for hosts that call with only 4-byte stack alignment.
# The compiler runtime is linked statically, so the DLL and the test
# programs import nothing but operating-system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TOLVANE_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Appended, so a consumer can add the prefix tolvane was installed into
# with -DCMAKE_FIND_ROOT_PATH=...
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_tolvane_win32_flags "-msse2 -mfpmath=sse -ffp-contract=off -mstackrealign")
set(CMAKE_C_FLAGS_INIT "${_tolvane_win32_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_tolvane_win32_flags}")
# -static-libgcc -static-libstdc++ alone still leaves libwinpthread-1.dll
# among the imports of the posix-thread compiler.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# The static runtime brings its debug sections along; a release DLL ships
# without them (the export table is not affected).
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

# ctest runs the Windows programs under Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TOLVANE_WINE NAMES wine)
    if(TOLVANE_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLVANE_WINE}")
    endif()
endif()
