#!/usr/bin/python3
"""Equalizes an audio file with tolvane: low +6 dB, mid -3 dB, high +2 dB.

Usage: equalize.py INPUT OUTPUT   (OUTPUT is 16-bit: .wav, .flac, .aiff)
"""
import sys

import soundfile as sf

import tolvane


def equalize(src, dst):
    with sf.SoundFile(src) as f:
        eq = tolvane.Equalizer(f.samplerate, f.channels, low_gain=6, mid_gain=-3, high_gain=2)
        with sf.SoundFile(dst, "w", f.samplerate, f.channels, subtype="PCM_16") as out:
            # Each block is equalized in place; the filter state runs on
            # from one block to the next.
            for block in f.blocks(blocksize=4096, dtype="int16", always_2d=True):
                out.write(eq.process(block))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    equalize(sys.argv[1], sys.argv[2])
