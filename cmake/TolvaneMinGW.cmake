# What the MinGW-w64 toolchain files share; each sets TOLVANE_MINGW_TRIPLE
# and then includes this file.
#
# Every build adds -ffp-contract=off, so no FMA can change a result. The
# compiler runtime is linked statically, so the DLL and the test programs
# import nothing but operating-system DLLs.
set(CMAKE_SYSTEM_NAME Windows)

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

set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")
# -static-libgcc -static-libstdc++ alone still leaves libwinpthread-1.dll
# among the imports of the posix-thread compiler.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# The static runtime brings its debug sections along; a release DLL ships
# without them (the export table is not affected).
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

# ctest runs the Windows programs under Wine: quiet (the tests check the
# imports before anything runs, since that also hides a missing DLL), never
# offering to install Mono or Gecko, in the prefix the toolchain file names
# (TOLVANE_WINE_ENV).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TOLVANE_WINE NAMES wine)
    if(TOLVANE_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR
            env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${TOLVANE_WINE_ENV} "${TOLVANE_WINE}")
    endif()
endif()
