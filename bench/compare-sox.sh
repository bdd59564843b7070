#!/usr/bin/env bash
# Times tolvane-eq against sox running a comparable three-band chain (bass
# shelf, peaking mid, treble shelf) on the same 10-minute 48 kHz stereo
# 16-bit file, whole process, best of N runs each, and prints the ratio.
# Usage: bench/compare-sox.sh [TOLVANE_EQ [RUNS]]
set -euo pipefail
tool=${1:-build/default/bin/tolvane-eq}
runs=${2:-3}
if ! command -v sox >/dev/null; then
    echo "sox is not installed: nothing to compare against"
    exit 0
fi
if [ ! -x "$tool" ]; then
    echo "no tolvane-eq at $tool (build first, or pass its path)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 600 whitenoise vol 0.3

# Crossovers 880 Hz and 5 kHz; low +6 dB, mid -6 dB, high +3 dB. The sox
# mid band is centred on the geometric mean of the crossovers and is as
# wide as the distance between them (2.5 octaves). -D: no dither, as
# tolvane-eq has none.
tolvane_cmd=("$tool" --low-freq 880 --high-freq 5000 --low-gain 6 --mid-gain -6 --high-gain 3 --order 2
             "$work/in.wav" "$work/tolvane.wav")
sox_cmd=(sox "$work/in.wav" -D -b 16 "$work/sox.wav" bass 6 880 equalizer 2098 2.5o -6 treble 3 5000)

# Best wall-clock time in seconds of `runs` runs; the output is removed
# first so every run writes a new file.
best_time() {
    local out=$1 best="" t0 t1 t
    shift
    for ((i = 0; i < runs; i++)); do
        rm -f "$out"
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

t_tolvane=$(best_time "$work/tolvane.wav" "${tolvane_cmd[@]}")
t_sox=$(best_time "$work/sox.wav" "${sox_cmd[@]}")
printf 'file:       10 min, 48000 Hz, stereo, 16-bit WAV (best of %d runs)\n' "$runs"
printf 'tolvane-eq: %.3f s\n' "$t_tolvane"
printf 'sox:        %.3f s\n' "$t_sox"
printf 'ratio:      %.2fx (sox time / tolvane-eq time; target at least 4x)\n' "$(awk -v s="$t_sox" -v t="$t_tolvane" 'BEGIN { print s / t }')"
