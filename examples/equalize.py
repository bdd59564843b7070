#!/usr/bin/python3
"""Equalizes an audio file with tolvane: low +6 dB, mid -3 dB, high +2 dB.

Usage: equalize.py INPUT OUTPUT   (OUTPUT is 16-bit: .wav, .flac, .aiff)
"""
import sys

import soundfile as sf

import tolvane


def equalize(src, dst):
    # int16 in and out, so the samples are the equalizer's own, exact to the
    # bit; the result is aligned with the input and as long.
    data, rate = sf.read(src, dtype="int16")
    sf.write(dst, tolvane.equalize(data, rate, low_gain=6, mid_gain=-3, high_gain=2), rate, subtype="PCM_16")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    equalize(sys.argv[1], sys.argv[2])
