#!/usr/bin/env bash
# Whole-process time of tolvane-eq builds on a 16-bit and a 24-bit FLAC file
# (5 minutes of 44.1 kHz stereo pink noise in /dev/shm), the builds run in
# turn within each round so machine noise hits them alike. Prints the best
# and the median elapsed seconds per build and file.
# Usage: bench/time-flac.sh ROUNDS TOLVANE_EQ...
set -euo pipefail
rounds=${1:?usage: bench/time-flac.sh ROUNDS TOLVANE_EQ...}
shift
[ $# -gt 0 ] || { echo "name at least one tolvane-eq" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox makes the test files: install it" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tolvane-time-flac.XXXXXX)
trap 'rm -rf "$work"' EXIT
for bits in 16 24; do
    sox -R -n -r 44100 -c 2 -b $bits "$work/in$bits.flac" synth 300 pinknoise gain -3 2>/dev/null
done

for bits in 16 24; do
    declare -A times=()
    for _ in $(seq "$rounds"); do
        for tool in "$@"; do
            /usr/bin/time -o "$work/t" -f %e "$tool" -q --low-gain 3 "$work/in$bits.flac" "$work/out.wav" \
                >/dev/null 2>&1
            times[$tool]="${times[$tool]:-} $(cat "$work/t")"
        done
    done
    for tool in "$@"; do
        echo "${bits}-bit FLAC  $tool: $(echo ${times[$tool]} | tr ' ' '\n' | sort -n |
            awk '{a[NR] = $1} END {printf "best %.2f s, median %.2f s (%d runs)", a[1], a[int((NR + 1) / 2)], NR}')"
    done
    unset times
done
