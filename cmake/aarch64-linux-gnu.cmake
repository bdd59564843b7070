# Cross build for 64-bit ARM Linux with GCC (Debian: g++-aarch64-linux-gnu),
# tested under qemu-user (Debian: qemu-user) with the Debian cross sysroot.
#
# GCC, not clang: clang does not honour -frounding-math on this target, and
# the kernels' results depend on the caller's rounding mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TOLVANE_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TOLVANE_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_AARCH64_TRIPLE}-g++)

# Appended, so a consumer can add the prefix tolvane was installed into
# with -DCMAKE_FIND_ROOT_PATH=...
set(TOLVANE_AARCH64_SYSROOT /usr/${TOLVANE_AARCH64_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${TOLVANE_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the build machine's x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TOLVANE_AARCH64_TRIPLE}/pkgconfig")

# ctest runs the programs under qemu-user with the cross sysroot as the
# root of the dynamic loader and the shared libraries.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TOLVANE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
    if(TOLVANE_QEMU_AARCH64)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLVANE_QEMU_AARCH64};-L;${TOLVANE_AARCH64_SYSROOT}")
    endif()
endif()
