#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs a
# small host against it through find_package and through pkg-config.
# A cross build passes its C compiler, toolchain file and emulator: the
# host is then built with that toolchain and run under the emulator.
# Usage: check_consumer.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [CC TOOLCHAIN_FILE EMULATOR...]
set -eu
build=$1 src=$2 scratch=$3
cc=cc toolchain=""
if [ $# -ge 5 ]; then
    cc=$4 toolchain=$5
    shift 5
else
    shift 3
fi
# What is left is the emulator command, if any; "$@" runs a program under it.
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The C host project and the C++ one, each enabling its own language only.
for project in consumer consumer_cxx; do
    if [ -n "$toolchain" ]; then
        cmake -S "$src/tests/release/$project" -B "$scratch/$project-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    else
        cmake -S "$src/tests/release/$project" -B "$scratch/$project-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    fi
    cmake --build "$scratch/$project-build" >/dev/null
done
libdir=$(dirname "$(find "$prefix" -name 'libtolvane.so*' | head -n 1)")
LD_LIBRARY_PATH="$libdir" "$@" "$scratch/consumer-build/consumer"
LD_LIBRARY_PATH="$libdir" "$@" "$scratch/consumer_cxx-build/consumer_cxx"
LD_LIBRARY_PATH="$libdir" "$@" "$scratch/consumer-build/consumer_design"
LD_LIBRARY_PATH="$libdir" "$@" "$scratch/consumer-build/consumer_design_static"
# The static build must not need the shared design library at run time.
if readelf -d "$scratch/consumer-build/consumer_design_static" | grep -q 'libtolvane_design'; then
    echo "consumer_design_static needs libtolvane_design.so" >&2
    exit 1
fi

pcdir=$(dirname "$(find "$prefix" -name tolvane.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
pkg-config --exists 'tolvane >= 1.0'
mkdir -p "$scratch/pc-build"
# shellcheck disable=SC2046
# CFLAGS and LDFLAGS come from the environment (the sanitizer builds set them).
"$cc" -std=c99 -Wall -Werror ${CFLAGS:-} $(pkg-config --cflags tolvane) "$src/tests/release/consumer/consumer.c" \
    -o "$scratch/pc-build/consumer" ${LDFLAGS:-} $(pkg-config --libs tolvane)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir tolvane)" "$@" "$scratch/pc-build/consumer"
pkg-config --exists "tolvane-design = $(pkg-config --modversion tolvane)"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror ${CFLAGS:-} $(pkg-config --cflags tolvane-design) \
    "$src/tests/release/consumer/consumer_design.c" -o "$scratch/pc-build/consumer_design" ${LDFLAGS:-} \
    $(pkg-config --libs tolvane tolvane-design)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir tolvane-design)" "$@" "$scratch/pc-build/consumer_design"
