"""Checks a recording against the expected 16-bit samples.

usage: compare_recording.py RECORDED EXPECTED

RECORDED is float; EXPECTED is the 16-bit time-aligned output of the
library. The recording must hold every expected sample exactly (x 32768),
with silence before, but for the plugin's one frame of latency, and after.
"""

import sys

import numpy as np
import soundfile


def main() -> int:
    recorded_path, expected_path = sys.argv[1], sys.argv[2]
    recorded, rate = soundfile.read(recorded_path, dtype="float32", always_2d=True)
    expected, expected_rate = soundfile.read(expected_path, dtype="int16", always_2d=True)
    if rate != expected_rate or recorded.shape[1] != expected.shape[1]:
        print(f"compare_recording: {rate} Hz x {recorded.shape[1]} recorded, "
              f"{expected_rate} Hz x {expected.shape[1]} expected")
        return 1
    scaled = recorded.astype(np.float64) * 32768
    if not np.array_equal(scaled, np.round(scaled)):
        print("compare_recording: the recording holds samples that are not 16-bit values")
        return 1
    got = scaled.astype(np.int64)
    want = expected.astype(np.int64)
    first = int(np.flatnonzero(np.any(want != 0, axis=1))[0])
    # Where the first non-zero expected frame landed, and how much of the
    # expected output follows it there.
    best_start, best_length = -1, 0
    for hit in np.flatnonzero(np.all(got == want[first], axis=1)):
        start = int(hit) - first
        if start < 0:
            continue
        n = min(len(want), len(got) - start)
        differ = np.flatnonzero(np.any(got[start:start + n] != want[:n], axis=1))
        length = int(differ[0]) if len(differ) else n
        if length > best_length:
            best_start, best_length = start, length
    if best_start < 0:
        print("compare_recording: the expected samples are not in the recording")
        return 1
    start, n = best_start, best_length
    print(f"compare_recording: {n} of {len(want)} frames equal from recorded frame {start}")
    if n < len(want):
        print(f"compare_recording: frame {n} differs: {got[start + n]}, expected {want[n]}"
              if start + n < len(got) else "compare_recording: the recording ends early")
        return 1
    # The frame before is the plugin's latency at the default order: the
    # library's first output, which the time-aligned one leaves out.
    if np.any(got[:start - 1] != 0) or np.any(got[start + n:] != 0):
        print("compare_recording: the recording holds other sound before or after the expected samples")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
