#!/bin/sh
# Installs into a scratch prefix and checks that hosts find the installed
# plugins by name through LADSPA_PATH and LV2_PATH.
# usage: check_install.sh BUILD_DIR SCRATCH_DIR LADSPA_DIR LV2_DIR WAV_TOOL SOX LV2INFO
# (LADSPA_DIR and LV2_DIR relative to the prefix)
set -eu
build=$1 scratch=$2 ladspa_dir=$3 lv2_dir=$4 wav_tool=$5 sox=$6 lv2info=$7
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
# The ladspa and lv2 components hold every file the hosts load, each that
# of its own standard alone.
cmake --install "$build" --prefix "$scratch/ladspa" --component ladspa >/dev/null
cmake --install "$build" --prefix "$scratch/lv2" --component lv2 >/dev/null
for entry in "ladspa|$ladspa_dir/tolvane.so" "lv2|$lv2_dir/tolvane.lv2/tolvane.so" \
    "lv2|$lv2_dir/tolvane.lv2/manifest.ttl" "lv2|$lv2_dir/tolvane.lv2/tolvane.ttl" \
    "lv2|$lv2_dir/tolvane.lv2/presets.ttl"; do
    component=${entry%%|*} f=${entry#*|}
    for root in "$prefix" "$scratch/$component"; do
        [ -f "$root/$f" ] || { echo "check_install: $f not installed in $root" >&2; exit 1; }
    done
    echo "installed $f ($component)"
done
[ -z "$(find "$scratch/ladspa" -path '*lv2*' ! -type d)" ] ||
    { echo "check_install: the ladspa component holds LV2 files" >&2; exit 1; }
[ -z "$(find "$scratch/lv2" -path '*ladspa*' ! -type d)" ] ||
    { echo "check_install: the lv2 component holds LADSPA files" >&2; exit 1; }
"$wav_tool" gen "$scratch/in.wav" 44100 2 1000 3
# By module name, as users call it once the folder is on LADSPA_PATH.
LADSPA_PATH=$prefix/$ladspa_dir "$sox" -D "$scratch/in.wav" "$scratch/out.wav" ladspa tolvane tolvane_eq
out=$(LV2_PATH=$prefix/$lv2_dir:/usr/lib/lv2 "$lv2info" urn:tolvane:eq:stereo 2>&1)
printf '%s\n' "$out" | grep -F "Bundle:" | grep -qF "$prefix/$lv2_dir/tolvane.lv2/" ||
    { printf '%s\n' "$out" >&2; echo "check_install: lilv did not find the installed bundle" >&2; exit 1; }
printf '%s\n' "$out" | grep -qF "Bass boost" ||
    { printf '%s\n' "$out" >&2; echo "check_install: lilv did not find the installed presets" >&2; exit 1; }
echo "sox and lilv found the installed plugins"
