#!/usr/bin/env bash
# Unpacks every Windows zip in DIST_DIR, checks its API reference, builds
# the C and the C++ consumer and a host of the design library (through its
# DLL and statically) with MinGW-w64 from the zip's headers and libraries
# alone, and runs them under Wine against the zip's DLLs.
# Usage: check_windows_zips.sh DIST_DIR
# The Wine prefixes must exist already (wineboot --init): WINEPREFIX (or
# ~/.wine) for win32 zips, and a 64-bit one for win64 zips, WINEPREFIX64
# (or ~/.wine64, as the x64 toolchain file uses).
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
        *-win32) triple=i686-w64-mingw32 wine=(wine) ;;
        *-win64)
            triple=x86_64-w64-mingw32
            wine=(env "WINEPREFIX=${WINEPREFIX64:-$HOME/.wine64}" WINEARCH=win64 wine) ;;
    esac
    unzip -q "$zip" -d "$scratch"
    root=$scratch/$name
    for f in bin/tolvane.dll lib/libtolvane.dll.a include/tolvane.h include/tolvane_version.h \
        bin/tolvane_design.dll lib/libtolvane_design.dll.a lib/libtolvane_design.a include/tolvane_design.h \
        lib/tolvane.def lib/tolvane_design.def \
        LICENSE.txt README-Windows.txt; do
        [ -f "$root/$f" ] || { echo "check_windows_zips: $name has no $f" >&2; exit 1; }
    done
    # The Windows page as it is in docs/, with Windows line ends.
    sed 's/$/\r/' "$src/docs/windows.md" | cmp -s - "$root/README-Windows.txt" ||
        { echo "check_windows_zips: $name: README-Windows.txt is not docs/windows.md" >&2; exit 1; }
    grep -q "TOLVANE_VERSION_STRING \"$version\"" "$root/include/tolvane_version.h" ||
        { echo "check_windows_zips: $name: tolvane_version.h is not version $version" >&2; exit 1; }
    bash "$src/tests/release/check_api_reference.sh" "$root/doc/html" "$version"

    # Only the zip's folders are searched: the host sees no build tree. The
    # C host links the import library as -ltolvane; -static would make ld
    # skip import libraries, so the C++ host, which needs it to leave the
    # C++ runtime out of its imports, names the file itself.
    host=$scratch/$name-host
    mkdir -p "$host"
    "$triple-gcc-posix" -std=c99 -Wall -Werror -static-libgcc -I"$root/include" \
        "$src/tests/release/consumer/consumer.c" -L"$root/lib" -ltolvane -o "$host/consumer.exe"
    "$triple-g++-posix" -std=c++17 -Wall -Werror -static -I"$root/include" \
        "$src/tests/release/consumer_cxx/consumer.cpp" "$root/lib/libtolvane.dll.a" -o "$host/consumer_cxx.exe"
    # ld takes the import library for -ltolvane_design before the static
    # one beside it; the static host names the archive and says so to the
    # header, which then declares no DLL imports.
    "$triple-gcc-posix" -std=c99 -Wall -Werror -static-libgcc -I"$root/include" \
        "$src/tests/release/consumer/consumer_design.c" -L"$root/lib" -ltolvane_design -ltolvane -o "$host/consumer_design.exe"
    "$triple-gcc-posix" -std=c99 -Wall -Werror -static-libgcc -DTOLVANE_DESIGN_STATIC -I"$root/include" \
        "$src/tests/release/consumer/consumer_design.c" "$root/lib/libtolvane_design.a" -L"$root/lib" -ltolvane \
        -o "$host/consumer_design_static.exe"
    # A toolchain without the MinGW import libraries makes its own from the
    # .def files; dlltool stands in for MSVC's lib /def here, and a host
    # linked against those alone must run the same.
    mkdir -p "$host/deflib"
    for dll in tolvane tolvane_design; do
        "$triple-dlltool" -d "$root/lib/$dll.def" -D "$dll.dll" -l "$host/deflib/lib$dll.dll.a"
    done
    "$triple-gcc-posix" -std=c99 -Wall -Werror -static-libgcc -I"$root/include" \
        "$src/tests/release/consumer/consumer_design.c" -L"$host/deflib" -ltolvane_design -ltolvane \
        -o "$host/consumer_design_def.exe"
    cp "$root/bin/tolvane.dll" "$root/bin/tolvane_design.dll" "$host/"
    python3 "$src/tests/win32/check_pe.py" imports --objdump "$triple-objdump" \
        --own tolvane.dll --own tolvane_design.dll "$host/tolvane.dll" "$host/tolvane_design.dll" \
        "$host/consumer.exe" "$host/consumer_cxx.exe" "$host/consumer_design.exe" \
        "$host/consumer_design_static.exe" "$host/consumer_design_def.exe"
    # The static host must not import the design DLL.
    if "$triple-objdump" -p "$host/consumer_design_static.exe" | grep -qi "DLL Name: tolvane_design.dll"; then
        echo "check_windows_zips: $name: consumer_design_static.exe imports tolvane_design.dll" >&2
        exit 1
    fi
    # Each expected output is a case pattern: the design hosts end with the
    # text of a status message.
    for program in consumer:"tolvane $version ok" consumer_cxx:ok \
        consumer_design:"tolvane_design $version ok (*)" consumer_design_static:"tolvane_design $version ok (*)" \
        consumer_design_def:"tolvane_design $version ok (*)"; do
        exe=${program%%:*}
        expected=${program#*:}
        out=$("${wine[@]}" "$host/$exe.exe" | tr -d "\r")
        printf '%s: %s: %s\n' "$name" "$exe" "$out"
        # shellcheck disable=SC2254
        case $out in
            $expected) ;;
            *) echo "check_windows_zips: $name: $exe.exe failed" >&2; exit 1 ;;
        esac
    done
done
echo "check_windows_zips: ${#zips[@]} zip(s) checked"
