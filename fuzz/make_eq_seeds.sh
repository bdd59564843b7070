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
tone -c 6 -b 16 -e signed "$tmp/surround.wav"  # WAVE_FORMAT_EXTENSIBLE
tone -c 2 -b 24 --comment "title=Seed" "$tmp/tagged.flac"
tone -c 2 -b 24 -e signed "$tmp/plain24.wav"
# A broadcast-wave bext chunk and LIST/INFO tags before the 24-bit data.
python3 - "$tmp/plain24.wav" "$tmp/tagged24.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
def chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
bext = (b'Seed take'.ljust(256, b'\0') + b'tolvane'.ljust(32, b'\0') + b'ref'.ljust(32, b'\0') +
        b'2024-05-01' + b'12:34:56' + struct.pack('<IIH', 1000, 0, 1) + bytes(64 + 10 + 180) + b'A=PCM\r\n')
info = b'INFO' + chunk(b'INAM', b'Seed\0') + chunk(b'IART', b'Ann\0')
pos, chunks = 12, []
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    chunks.append(chunk(tag, body))
    if tag == b'fmt ':
        chunks += [chunk(b'bext', bext), chunk(b'LIST', info)]
    pos += 8 + size + (size & 1)
riff = b'WAVE' + b''.join(chunks)
open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', len(riff)) + riff)
PY
head -c -10 "$tmp/stereo.wav" >"$tmp/truncated.wav"
head -c -60 "$tmp/tagged.flac" >"$tmp/truncated.flac"
head -c 101 "$tmp/stereo.raw" >"$tmp/stray.raw"

# File mode: bit 0 clear; bits 1-2 the order less one; bits 3-5 the block.
seed wav16_mono '\000' "$tmp/mono.wav"
seed wav16_stereo_order4 '\006' "$tmp/stereo.wav"
seed wav_float_block7 '\052' "$tmp/float.wav"
seed aiff_stereo '\004' "$tmp/stereo.aiff"
seed flac_mono_block1 '\040' "$tmp/mono.flac"
seed wav_truncated '\002' "$tmp/truncated.wav"
# Bit 6: --allow-truncated; bit 7: --gain 6 --dither.
seed wav_surround_extensible '\002' "$tmp/surround.wav"
seed flac24_tagged_converted '\200' "$tmp/tagged.flac"
seed wav24_tagged '\000' "$tmp/tagged24.wav"
seed wav_truncated_allowed '\100' "$tmp/truncated.wav"
seed flac_truncated_allowed '\302' "$tmp/truncated.flac"
# Raw mode: then a rate byte (0: 44100) and a channel byte (1: 2, 6: 0).
seed raw_stereo '\001\000\001' "$tmp/stereo.raw"
seed raw_stereo_block333 '\077\000\001' "$tmp/stereo.raw"
seed raw_stray '\001\000\001' "$tmp/stray.raw"
seed raw_stray_allowed '\101\000\001' "$tmp/stray.raw"
seed raw_bad_channels '\001\000\006' "$tmp/stereo.raw"
