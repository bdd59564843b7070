#!/bin/sh
# Installs the Windows build into a scratch prefix, builds the consumer
# project against it with the same toolchain (find_package, import library,
# dllimport declarations including DllClass, the design library as DLL and
# static library), and runs each program under the emulator with the DLLs
# beside it, after checking its imports. The .def file an MSVC host needs is
# installed too.
# Usage: check_consumer.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR TOOLCHAIN_FILE OBJDUMP EMULATOR...
set -eu
build=$1 src=$2 scratch=$3 toolchain=$4 objdump=$5
shift 5
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# MSVC hosts make their import library from the installed .def.
grep -q '^    writebuff @7$' "$prefix/lib/tolvane.def"

# The C host project and the C++ one, each enabling its own language only.
for project in consumer consumer_cxx; do
    cmake -S "$src/tests/release/$project" -B "$scratch/$project-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$scratch/$project-build" >/dev/null
    cp "$prefix/bin/tolvane.dll" "$prefix/bin/tolvane_design.dll" "$scratch/$project-build/"
done
for program in consumer/consumer consumer_cxx/consumer_cxx consumer/consumer_design \
    consumer/consumer_design_static; do
    exe=$scratch/${program%%/*}-build/${program#*/}.exe
    python3 "$src/tests/win32/check_pe.py" imports --objdump "$objdump" \
        --own tolvane.dll --own tolvane_design.dll "$exe"
    "$@" "$exe"
done
