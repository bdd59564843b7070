#!/usr/bin/env bash
# Unpacks every Windows zip in DIST_DIR, builds the C and the C++ consumer
# with MinGW-w64 from the zip's header and import library alone, and runs
# them under Wine against the zip's tolvane.dll.
# Usage: check_windows_zips.sh DIST_DIR
# The Wine prefix must exist already (wineboot --init) and, for win64 zips,
# be a 64-bit one.
set -euo pipefail
dist=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
shopt -s nullglob
zips=("$dist"/tolvane-*-win32.zip "$dist"/tolvane-*-win64.zip)
[ ${#zips[@]} -gt 0 ] || { echo "check_windows_zips: no Windows zip in $dist" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for zip in "${zips[@]}"; do
    name=$(basename "$zip" .zip)
    version=${name#tolvane-}
    version=${version%-win*}
    case $name in
        *-win32) triple=i686-w64-mingw32 ;;
        *-win64) triple=x86_64-w64-mingw32 ;;
    esac
    unzip -q "$zip" -d "$scratch"
    root=$scratch/$name
    for f in bin/tolvane.dll lib/libtolvane.dll.a include/tolvane.h include/tolvane_version.h \
        LICENSE.txt README-Windows.txt; do
        [ -f "$root/$f" ] || { echo "check_windows_zips: $name has no $f" >&2; exit 1; }
    done
    grep -q "TOLVANE_VERSION_STRING \"$version\"" "$root/include/tolvane_version.h" ||
        { echo "check_windows_zips: $name: tolvane_version.h is not version $version" >&2; exit 1; }

    # Only the zip's folders are searched: the host sees no build tree. The
    # C host links the import library as -ltolvane; -static would make ld
    # skip import libraries, so the C++ host, which needs it to leave the
    # C++ runtime out of its imports, names the file itself.
    host=$scratch/$name-host
    mkdir -p "$host"
    "$triple-gcc-posix" -std=c99 -Wall -Werror -static-libgcc -I"$root/include" \
        "$src/tests/consumer/consumer.c" -L"$root/lib" -ltolvane -o "$host/consumer.exe"
    "$triple-g++-posix" -std=c++17 -Wall -Werror -static -I"$root/include" \
        "$src/tests/consumer/consumer.cpp" "$root/lib/libtolvane.dll.a" -o "$host/consumer_cxx.exe"
    cp "$root/bin/tolvane.dll" "$host/"
    cmake -DMODE=imports -DOBJDUMP="$triple-objdump" \
        "-DFILES=$host/tolvane.dll;$host/consumer.exe;$host/consumer_cxx.exe" -DOWN_DLLS=tolvane.dll \
        -P "$src/tests/check_pe.cmake"
    out=$(wine "$host/consumer.exe" | tr -d "\r")
    printf '%s: %s\n' "$name" "$out"
    [ "$out" = "tolvane $version ok" ] || { echo "check_windows_zips: $name: consumer.exe failed" >&2; exit 1; }
    out=$(wine "$host/consumer_cxx.exe" | tr -d "\r")
    printf '%s: %s\n' "$name" "$out"
    [ "$out" = "ok" ] || { echo "check_windows_zips: $name: consumer_cxx.exe failed" >&2; exit 1; }
done
echo "check_windows_zips: ${#zips[@]} zip(s) checked"
