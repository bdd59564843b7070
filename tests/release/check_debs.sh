#!/usr/bin/env bash
# Installs the Debian packages in DIST_DIR with dpkg (needs root; changes
# the machine), checks that the API reference is there and that the tool,
# the plugins, pkg-config, a C and a CMake host of both libraries and the
# Python module work from the system folders alone, then removes the
# packages and checks that nothing they installed is left.
# Usage: check_debs.sh DIST_DIR
set -euo pipefail
dist=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
shopt -s nullglob
debs=("$dist"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "check_debs: no .deb in $dist" >&2; exit 1; }

packages=()
version=
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
    v=$(dpkg-deb -f "$deb" Version)
    [ -z "$version" ] || [ "$v" = "$version" ] ||
        { echo "check_debs: $deb is version $v, the others $version" >&2; exit 1; }
    version=$v
done
for package in "${packages[@]}"; do
    # "not-installed" and "config-files" are what a package removed before leaves.
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; then
        echo "check_debs: $package is already installed; remove it first" >&2
        exit 1
    fi
done

# One package per plugin standard, each with its own files alone; the
# plugins package holds nothing of its own and depends on both.
deb_of() { printf '%s\n' "$dist/$1"_*.deb; }
for standard in lv2 ladspa; do
    other=ladspa
    [ "$standard" = ladspa ] && other=lv2
    deb=$(deb_of "tolvane-$standard")
    [ -f "$deb" ] || { echo "check_debs: no tolvane-$standard package" >&2; exit 1; }
    files=$(dpkg-deb -c "$deb" | awk '{print $6}')
    printf '%s\n' "$files" | grep -q "/$standard/" ||
        { echo "check_debs: tolvane-$standard holds no $standard plugin" >&2; exit 1; }
    if printf '%s\n' "$files" | grep -q "/$other/"; then
        echo "check_debs: tolvane-$standard holds $other files" >&2
        exit 1
    fi
done
dpkg-deb -c "$(deb_of tolvane-lv2)" | grep -q '/usr/share/doc/tolvane-lv2/examples/pipewire/tolvane-equalizer.conf$' ||
    { echo "check_debs: tolvane-lv2 lacks the PipeWire example" >&2; exit 1; }
meta=$(deb_of tolvane-plugins)
depends=$(dpkg-deb -f "$meta" Depends)
for standard in lv2 ladspa; do
    printf '%s\n' "$depends" | grep -q "tolvane-$standard (= $(dpkg-deb -f "$meta" Version))" ||
        { echo "check_debs: tolvane-plugins does not depend on tolvane-$standard: $depends" >&2; exit 1; }
done
if dpkg-deb -c "$meta" | awk '{print $6}' | grep -v '^\./usr/share/doc/' | grep -qv '/$'; then
    echo "check_debs: tolvane-plugins holds more than its documents" >&2
    exit 1
fi
echo "check_debs: tolvane-lv2 and tolvane-ladspa hold one standard each; tolvane-plugins depends on both"

scratch=$(mktemp -d)
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then dpkg -r "${packages[@]}" >/dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Every path the packages hold that is not on the machine yet must be gone
# again after the removal.
for deb in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d'
done | sort -u > "$scratch/paths"
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || echo "$path"
done < "$scratch/paths" > "$scratch/new-paths"

installed=1
dpkg -i "${debs[@]}"

# The checks run with none of the search-path variables set, as a user's
# shell has them.
clean_env=(env -u LD_LIBRARY_PATH -u LADSPA_PATH -u LV2_PATH -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH
    -u PYTHONPATH -u PYTHONHOME)

tool=$(command -v tolvane-eq)
[ "$tool" = /usr/bin/tolvane-eq ] || { echo "check_debs: tolvane-eq is $tool, not /usr/bin/tolvane-eq" >&2; exit 1; }
"${clean_env[@]}" /usr/bin/tolvane-eq --version | tee "$scratch/version"
grep -qF "$version" "$scratch/version" || { echo "check_debs: tolvane-eq does not report $version" >&2; exit 1; }
"${clean_env[@]}" /usr/bin/tolvane-eq -q --test-signal sweep --seconds 1 --low-gain 6 "$scratch/sweep.wav"
[ -s "$scratch/sweep.wav" ] || { echo "check_debs: tolvane-eq wrote no file" >&2; exit 1; }

# The API reference comes with the headers.
bash "$src/tests/release/check_api_reference.sh" /usr/share/doc/libtolvane-dev/html "$version"

# analyseplugin finds a module by name the way the SDK's own plugins (amp,
# in /usr/lib/ladspa) are found. Debian 12's build of it has no working
# default path (it searches a folder literally named DEFAULT_LADSPA_PATH),
# so there the module is checked by its full path, and by name through
# sox, which searches the multiarch folder.
if (cd "$scratch" && "${clean_env[@]}" analyseplugin amp > /dev/null 2>&1); then
    ladspa_module=tolvane
else
    echo "analyseplugin finds no plugin by name without LADSPA_PATH (not even amp); using the full path"
    ladspa_module=/usr/lib/ladspa/tolvane.so
fi
(cd "$scratch" && "${clean_env[@]}" analyseplugin "$ladspa_module") > "$scratch/analyseplugin"
for label in tolvane_eq tolvane_eq_mono; do
    grep -q "Plugin Label: \"$label\"" "$scratch/analyseplugin" ||
        { cat "$scratch/analyseplugin" >&2; echo "check_debs: analyseplugin did not find $label" >&2; exit 1; }
done
echo "analyseplugin $ladspa_module: tolvane_eq and tolvane_eq_mono"
"${clean_env[@]}" sox -D "$scratch/sweep.wav" "$scratch/sweep-sox.wav" ladspa tolvane tolvane_eq 300 4000 6 -3 3 2
[ -s "$scratch/sweep-sox.wav" ] || { echo "check_debs: sox wrote no file" >&2; exit 1; }
echo "sox ran tolvane_eq by name"

"${clean_env[@]}" lv2info urn:tolvane:eq:stereo > "$scratch/lv2info" 2>&1
grep -F "Bundle:" "$scratch/lv2info" | grep -qF "/usr/lib/lv2/tolvane.lv2/" ||
    { cat "$scratch/lv2info" >&2; echo "check_debs: lv2info did not find /usr/lib/lv2/tolvane.lv2" >&2; exit 1; }
echo "lv2info found urn:tolvane:eq:stereo in /usr/lib/lv2/tolvane.lv2"

for module in tolvane tolvane-design; do
    pc_version=$("${clean_env[@]}" pkg-config --modversion $module)
    [ "$pc_version" = "$version" ] ||
        { echo "check_debs: pkg-config reports $module $pc_version, the package is $version" >&2; exit 1; }
    echo "pkg-config --modversion $module: $pc_version"
done

# shellcheck disable=SC2046
"${clean_env[@]}" cc -std=c99 -Wall -Werror $(pkg-config --cflags tolvane) "$src/tests/release/consumer/consumer.c" \
    -o "$scratch/consumer" $(pkg-config --libs tolvane)
"${clean_env[@]}" "$scratch/consumer"
# The design host also equalizes with its values, so it names both modules.
# shellcheck disable=SC2046
"${clean_env[@]}" cc -std=c99 -Wall -Werror $(pkg-config --cflags tolvane-design) "$src/tests/release/consumer/consumer_design.c" \
    -o "$scratch/consumer_design" $(pkg-config --libs tolvane-design tolvane)
"${clean_env[@]}" "$scratch/consumer_design"
for project in consumer consumer_cxx; do
    "${clean_env[@]}" cmake -S "$src/tests/release/$project" -B "$scratch/$project-build" > /dev/null
    "${clean_env[@]}" cmake --build "$scratch/$project-build" > /dev/null
done
for host in consumer-build/consumer consumer_cxx-build/consumer_cxx consumer-build/consumer_design \
    consumer-build/consumer_design_static; do
    "${clean_env[@]}" "$scratch/$host"
done
# The system's own interpreter, isolated from the user's site folder and
# run outside the source tree, finds the module in dist-packages.
(cd "$scratch" && "${clean_env[@]}" /usr/bin/python3 -I -c '
import importlib.metadata
import numpy as np
import tolvane
assert tolvane.__file__.startswith("/usr/lib/python3/dist-packages/tolvane/"), tolvane.__file__
assert tolvane.__version__ == "'"$version"'", tolvane.__version__
assert importlib.metadata.version("tolvane") == tolvane.__version__, importlib.metadata.version("tolvane")
x = np.zeros(2048, dtype=np.int16)
x[::64] = 8000
assert (tolvane.equalize(x, 44100, low_gain=6) != x).any()
print("python3: import tolvane", tolvane.__version__, "from", tolvane.__file__)
')

dpkg -r "${packages[@]}"
installed=0
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed'; then
        echo "check_debs: $package is still installed" >&2
        exit 1
    fi
done
left=0
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "check_debs: $path is left after dpkg -r" >&2
        left=1
    fi
done < "$scratch/new-paths"
[ "$left" = 0 ] || exit 1
echo "check_debs: removed; none of the $(wc -l < "$scratch/new-paths") paths the packages added is left"
