#!/usr/bin/env bash
# Whole-process speed of tolvane-eq on files in memory (/dev/shm), median of
# RUNS runs each, on pink noise:
#   - 10 minutes of 48 kHz stereo against sox's bass/equalizer/treble chain;
#   - 10 minutes of 48 kHz 5.1 against another tolvane-eq build (BASELINE),
#     for example one built from an older commit;
# and the peak resident memory of each tolvane-eq run.
# Usage: bench/workflow-speed.sh [TOLVANE_EQ [BASELINE [RUNS]]]
set -euo pipefail
tool=${1:-build/default/bin/tolvane-eq}
baseline=${2:-}
runs=${3:-5}
for need in sox /usr/bin/time; do
    command -v "$need" >/dev/null || { echo "needs $need" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "no tolvane-eq at $tool (build first, or pass its path)" >&2; exit 1; }

work=$(mktemp -d -p /dev/shm tolvane-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 16 "$work/stereo.wav" synth 600 pinknoise vol 0.3
sox -n -r 48000 -c 6 -b 16 "$work/surround.wav" synth 600 pinknoise vol 0.3

# Crossovers 880 Hz and 5 kHz; low +6 dB, mid -6 dB, high +3 dB. The sox mid
# band is centred on the geometric mean of the crossovers and as wide as the
# distance between them (2.5 octaves); -D: no dither, as tolvane-eq has none.
settings=(--low-freq 880 --high-freq 5000 --low-gain 6 --mid-gain -6 --high-gain 3 --order 2 -q)
sox_chain=(bass 6 880 equalizer 2098 2.5o -6 treble 3 5000)

# "median_seconds peak_kib" of `runs` runs of the command; the output file
# is removed before each run so every run writes a new one.
measure() {
    local out=$1
    shift
    local times=() peak=0 line
    for ((i = 0; i < runs; i++)); do
        rm -f "$out"
        line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1)
        times+=("${line% *}")
        peak=$(( ${line#* } > peak ? ${line#* } : peak ))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v p="$peak" '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)], p }'
}

read -r t_eq m_eq < <(measure "$work/out.wav" "$tool" "${settings[@]}" "$work/stereo.wav" "$work/out.wav")
read -r t_sox _ < <(measure "$work/sox.wav" sox "$work/stereo.wav" -D -b 16 "$work/sox.wav" "${sox_chain[@]}")
read -r t_51 m_51 < <(measure "$work/out51.wav" "$tool" "${settings[@]}" "$work/surround.wav" "$work/out51.wav")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
printf 'median of %d runs, whole process, pink noise, 10 min 48 kHz 16-bit WAV in /dev/shm\n' "$runs"
printf '| file | tolvane-eq | compared with | time | ratio | tolvane-eq peak RSS |\n'
printf '|---|---|---|---|---|---|\n'
printf '| stereo | %.2f s | sox | %.2f s | %sx | %d KiB |\n' "$t_eq" "$t_sox" "$(ratio "$t_sox" "$t_eq")" "$m_eq"
if [ -n "$baseline" ]; then
    read -r t_old _ < <(measure "$work/old51.wav" "$baseline" "${settings[@]}" "$work/surround.wav" "$work/old51.wav")
    printf '| 5.1 | %.2f s | baseline | %.2f s | %sx | %d KiB |\n' "$t_51" "$t_old" "$(ratio "$t_old" "$t_51")" "$m_51"
else
    printf '| 5.1 | %.2f s | (no baseline given) | | | %d KiB |\n' "$t_51" "$m_51"
fi
