#!/usr/bin/env bash
# Whole-process time of tolvane-eq on a 1-second FLAC file with COUNT Vorbis
# comments (default 100000) to WAV, against the same file with none, in
# turn within each round. The ratio shows what the tags cost; it stays near
# 1 while their handling is linear. Prints the best seconds of each.
# Usage: bench/time-tags.sh ROUNDS TOLVANE_EQ [COUNT]
set -euo pipefail
rounds=${1:?usage: bench/time-tags.sh ROUNDS TOLVANE_EQ [COUNT]}
tool=${2:?usage: bench/time-tags.sh ROUNDS TOLVANE_EQ [COUNT]}
count=${3:-100000}
for p in sox metaflac; do
    command -v $p >/dev/null || { echo "$p makes the test files: install it" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/tolvane-time-tags.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 44100 -c 2 -b 16 "$work/plain.flac" synth 1 pinknoise gain -3 2>/dev/null
cp "$work/plain.flac" "$work/tagged.flac"
seq "$count" | sed 's/^/COMMENT=note /' >"$work/tags.txt"
metaflac --remove-all-tags --import-tags-from="$work/tags.txt" "$work/tagged.flac"

best() { tr ' ' '\n' | grep . | sort -n | head -1; }
plain="" tagged=""
for _ in $(seq "$rounds"); do
    for f in plain tagged; do
        /usr/bin/time -o "$work/t" -f %e "$tool" -q "$work/$f.flac" "$work/out.wav" >/dev/null 2>&1
        eval "$f=\"\$$f $(cat "$work/t")\""
    done
done
p=$(echo $plain | best)
t=$(echo $tagged | best)
echo "no comments: best $p s; $count comments: best $t s"
