"""Runs the streams a package test wrote through the native libtolvane.

Usage: native_streams.py JOB RESULT (TOLVANE_LIBRARY names the library)

JOB, little-endian: b"TVJS", stream count; per stream the two start
records (21 words each) and the call count; per call frames, channels,
order, flags (1: stereo through the left record, 2: reset first), the
parameters of both records (5 words each), the sample count and the
samples (int16, padded to a whole word). RESULT holds per call the output
samples (padded likewise) and both records after the call.
"""

import ctypes
import os
import struct
import sys

WORDS = 21
PARAM_WORDS = (5, 10, 18, 19, 20)


def main(job_path, result_path):
    lib = ctypes.CDLL(os.environ["TOLVANE_LIBRARY"])
    record_type = ctypes.c_int32 * WORDS
    lib.writebuff.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                              ctypes.c_void_p, ctypes.c_int32]
    lib.reset.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    data = open(job_path, "rb").read()
    if data[:4] != b"TVJS":
        sys.exit("not a stream job: " + job_path)
    at = 4

    def words(n):
        nonlocal at
        values = struct.unpack_from("<%di" % n, data, at)
        at += 4 * n
        return values

    out = bytearray()
    (streams,) = words(1)
    for _ in range(streams):
        records = [record_type(*words(WORDS)), record_type(*words(WORDS))]
        (calls,) = words(1)
        for _ in range(calls):
            frames, channels, order, flags = words(4)
            for r in records:
                for w, v in zip(PARAM_WORDS, words(5)):
                    r[w] = v
            (count,) = words(1)
            size = 2 * count
            samples = ctypes.create_string_buffer(data[at:at + size], size)
            at += size + (size & 2)
            if flags & 2:
                lib.reset(records[0], records[1])
            lib.writebuff(samples, frames, channels, records[0], records[0] if flags & 1 else records[1], order)
            out += samples.raw + bytes(size & 2)
            for r in records:
                out += bytes(r)
    if at != len(data):
        sys.exit("trailing bytes in " + job_path)
    open(result_path, "wb").write(out)


if __name__ == "__main__":
    main(*sys.argv[1:])
