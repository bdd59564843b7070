#!/usr/bin/env bash
# Writes the seed corpus of eq_input_fuzz: tiny files made with sox and, for
# the FLAC bit depths sox does not write, a few lines against libFLAC, each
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
# Long-form and other headered formats, each also cut short.
tone -c 2 -b 16 -e signed -t w64 "$tmp/stereo.w64"
tone -c 1 -b 16 -e signed -t au "$tmp/mono.au"
tone -c 2 -t mp3 "$tmp/stereo.mp3"
head -c -40 "$tmp/stereo.w64" >"$tmp/truncated.w64"
head -c -40 "$tmp/mono.au" >"$tmp/truncated.au"
# RF64 (its sizes in ds64), cue points, labels and iXML around the data,
# and the same RF64 claiming 2^40 frames.
python3 - "$tmp/stereo.wav" "$tmp" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
d = sys.argv[2]
def chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
def chunks(b):
    pos, out = 12, {}
    while pos + 8 <= len(b):
        tag, size = b[pos:pos + 4], struct.unpack('<I', b[pos + 4:pos + 8])[0]
        out[tag] = b[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return out
c = chunks(data)
fmt, pcm = c[b'fmt '], c[b'data']
def rf64(frames_said):
    ds64 = struct.pack('<QQQI', 0, frames_said * 4, frames_said, 0)
    body = b'WAVE' + chunk(b'ds64', ds64) + chunk(b'fmt ', fmt) + b'data' + struct.pack('<I', 0xFFFFFFFF) + pcm
    ds64 = struct.pack('<QQQI', len(body), frames_said * 4, frames_said, 0)
    body = b'WAVE' + chunk(b'ds64', ds64) + chunk(b'fmt ', fmt) + b'data' + struct.pack('<I', 0xFFFFFFFF) + pcm
    return b'RF64' + struct.pack('<I', 0xFFFFFFFF) + body
open(d + '/stereo.rf64', 'wb').write(rf64(len(pcm) // 4))
open(d + '/huge.rf64', 'wb').write(rf64(1 << 40))
cue = struct.pack('<I', 1) + struct.pack('<II4sIII', 1, 0, b'data', 0, 0, 10)
adtl = b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Verse\0')
body = (b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'iXML', b'<BWFXML/>') + chunk(b'data', pcm) + chunk(b'cue ', cue) +
        chunk(b'LIST', adtl))
open(d + '/chunks.wav', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
PY
# ffmpeg's streaming W64 (its data size as big as a signed size goes), and
# an IMA ADPCM WAV whose fact chunk ends it inside its one block.
python3 - "$tmp/stereo.w64" "$tmp/streamed.w64" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
at = b.find(b'data\xf3\xac\xd3\x11')
b[at + 16:at + 24] = (0x7FFFFFFFFFFFFFFF).to_bytes(8, 'little')
open(sys.argv[2], 'wb').write(b)
PY
tone -c 2 -e ima-adpcm "$tmp/ima.wav"

# FLAC at any bit depth: flac_enc BITS CHANNELS RATE FRAMES OUT.
cat >"$tmp/flac_enc.c" <<'C'
#include <FLAC/stream_encoder.h>
#include <stdlib.h>
int main(int argc, char **argv) {
    if (argc != 6) return 2;
    const unsigned bits = atoi(argv[1]), channels = atoi(argv[2]), frames = atoi(argv[4]);
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_bits_per_sample(e, bits);
    FLAC__stream_encoder_set_channels(e, channels);
    FLAC__stream_encoder_set_sample_rate(e, atoi(argv[3]));
    FLAC__stream_encoder_set_blocksize(e, 192);
    FLAC__stream_encoder_set_streamable_subset(e, 0);
    if (FLAC__stream_encoder_init_file(e, argv[5], NULL, NULL) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return 1;
    FLAC__int32 *s = malloc(sizeof *s * frames * channels);
    const long long top = (1LL << (bits - 1)) - 1;
    for (unsigned i = 0; i < frames * channels; ++i)
        s[i] = (FLAC__int32)((long long)(i * 2654435761u % (2 * top + 1)) - top);
    return !FLAC__stream_encoder_process_interleaved(e, s, frames) || !FLAC__stream_encoder_finish(e);
}
C
cc -o "$tmp/flac_enc" "$tmp/flac_enc.c" -lFLAC
"$tmp/flac_enc" 12 1 48000 400 "$tmp/flac12.flac"
"$tmp/flac_enc" 20 2 96000 400 "$tmp/flac20.flac"
"$tmp/flac_enc" 32 2 44100 400 "$tmp/flac32.flac"
"$tmp/flac_enc" 16 1 48000 300 "$tmp/flac48k.flac"
tone -c 2 -b 24 "$tmp/stereo24.flac"
# The header's frame count patched smaller, the stream with its marker and
# metadata stripped, junk in front, and a second section at another rate.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
flac = open(d + "/flac20.flac", "rb").read()
short = bytearray(flac)
short[21] &= 0xF0
short[22:26] = (100).to_bytes(4, "big")
open(d + "/short_header.flac", "wb").write(short)
def first_frame(b):
    at = 4
    while True:
        last = b[at] & 0x80
        at += 4 + int.from_bytes(b[at + 1:at + 4], "big")
        if last:
            return at
open(d + "/frames_only.flac", "wb").write(flac[first_frame(flac):])
open(d + "/junk_first.flac", "wb").write(b"junk" * 16 + flac)
other = open(d + "/flac48k.flac", "rb").read()
open(d + "/rate_change.flac", "wb").write(open(d + "/mono.flac", "rb").read() + other[first_frame(other):])
PY
head -c -60 "$tmp/tagged.flac" >"$tmp/truncated.flac"
# A FLAC with a front cover and a cue sheet.
cp "$tmp/stereo24.flac" "$tmp/blocks.flac"
printf '\211PNG\r\n\032\n' >"$tmp/cover.png"
printf 'FILE "x.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$tmp/seed.cue"
metaflac --import-picture-from="3||front|1x1x24/0|$tmp/cover.png" "$tmp/blocks.flac"
metaflac --import-cuesheet-from="$tmp/seed.cue" --set-tag=ARTIST=Ann --set-tag=Artist=Bob "$tmp/blocks.flac"
head -c 101 "$tmp/stereo.raw" >"$tmp/stray.raw"

# File mode: bit 0 clear; bits 1-2 the order less one; bits 3-5 the block.
seed wav16_mono '\000' "$tmp/mono.wav"
seed wav16_stereo_order4 '\006' "$tmp/stereo.wav"
seed wav_float_block7 '\052' "$tmp/float.wav"
seed aiff_stereo '\004' "$tmp/stereo.aiff"
seed flac_mono_block1 '\040' "$tmp/mono.flac"
seed wav_truncated '\002' "$tmp/truncated.wav"
seed flac12_mono '\000' "$tmp/flac12.flac"
seed flac20_stereo_block7 '\052' "$tmp/flac20.flac"
seed flac24_stereo_order3 '\004' "$tmp/stereo24.flac"
seed flac32_stereo '\000' "$tmp/flac32.flac"
seed flac_short_header '\000' "$tmp/short_header.flac"
seed flac_frames_only '\000' "$tmp/frames_only.flac"
seed flac_junk_first '\040' "$tmp/junk_first.flac"
seed flac_rate_change '\000' "$tmp/rate_change.flac"
# Bit 6: --allow-truncated; bit 7: --gain 6 --dither.
seed wav_surround_extensible '\002' "$tmp/surround.wav"
seed flac24_tagged_converted '\200' "$tmp/tagged.flac"
seed wav24_tagged '\000' "$tmp/tagged24.wav"
seed wav_truncated_allowed '\100' "$tmp/truncated.wav"
seed w64_stereo '\000' "$tmp/stereo.w64"
seed w64_truncated '\000' "$tmp/truncated.w64"
seed w64_streamed '\000' "$tmp/streamed.w64"
seed wav_ima_adpcm '\000' "$tmp/ima.wav"
seed au_mono '\000' "$tmp/mono.au"
seed au_truncated_allowed '\100' "$tmp/truncated.au"
seed rf64_stereo '\000' "$tmp/stereo.rf64"
seed rf64_claims_2e40_frames '\100' "$tmp/huge.rf64"
seed wav_cue_ixml_labels '\000' "$tmp/chunks.wav"
seed mp3_stereo '\000' "$tmp/stereo.mp3"
seed flac_picture_cuesheet '\000' "$tmp/blocks.flac"
seed flac_truncated_allowed '\302' "$tmp/truncated.flac"
# Raw mode: then a rate byte (0: 44100) and a channel byte (1: 2, 6: 0).
seed raw_stereo '\001\000\001' "$tmp/stereo.raw"
seed raw_stereo_block333 '\077\000\001' "$tmp/stereo.raw"
seed raw_stray '\001\000\001' "$tmp/stray.raw"
seed raw_stray_allowed '\101\000\001' "$tmp/stray.raw"
seed raw_bad_channels '\001\000\006' "$tmp/stereo.raw"
