#!/usr/bin/env bash
# Writes the seed corpus of eq_input_fuzz: tiny files made with sox, each
# behind the target's mode byte (see the input layout there).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)/corpus/eq_input_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$here"

# seed NAME MODE_BYTES FILE: the mode bytes (octal escapes) then the file.
seed() { { printf "$2"; cat "$3"; } >"$here/$1"; }
tone() { sox -n -r 44100 "$@" synth 0.002 sine 440 gain -3; }

tone -c 1 -b 16 -e signed "$tmp/mono.wav"
tone -c 2 -b 16 -e signed "$tmp/stereo.wav"
tone -c 1 -b 32 -e floating-point "$tmp/float.wav"
tone -c 2 -b 16 "$tmp/stereo.aiff"
tone -c 1 -b 16 "$tmp/mono.flac"
tone -c 2 -b 16 -e signed -t raw "$tmp/stereo.raw"
head -c -10 "$tmp/stereo.wav" >"$tmp/truncated.wav"
head -c 101 "$tmp/stereo.raw" >"$tmp/stray.raw"

# File mode: bit 0 clear; bits 1-2 the order less one; bits 3-5 the block.
seed wav16_mono '\000' "$tmp/mono.wav"
seed wav16_stereo_order4 '\006' "$tmp/stereo.wav"
seed wav_float_block7 '\052' "$tmp/float.wav"
seed aiff_stereo '\004' "$tmp/stereo.aiff"
seed flac_mono_block1 '\040' "$tmp/mono.flac"
seed wav_truncated '\002' "$tmp/truncated.wav"
# Raw mode: then a rate byte (0: 44100) and a channel byte (1: 2, 6: 0).
seed raw_stereo '\001\000\001' "$tmp/stereo.raw"
seed raw_stereo_block333 '\077\000\001' "$tmp/stereo.raw"
seed raw_stray '\001\000\001' "$tmp/stray.raw"
seed raw_bad_channels '\001\000\006' "$tmp/stereo.raw"
