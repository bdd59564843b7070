"""What the Python module gives for the cases a package test sends.

Reads JSON on stdin: a list of cases, each {rate, channels, settings (the
module's keyword names), dtype, blocks (frame counts), change (optional:
{after, name, value}), equalize (bool), samples (base64 of the interleaved
samples)}. Writes JSON: per case the base64 of the output samples.
"""

import base64
import json
import sys

import numpy as np

import tolvane


def shaped(flat, channels):
    return flat if channels == 1 else flat.reshape(-1, channels)


def run(case):
    dtype = np.dtype(case["dtype"])
    flat = np.frombuffer(base64.b64decode(case["samples"]), dtype=dtype).copy()
    channels = case["channels"]
    x = shaped(flat, channels)
    if case.get("equalize"):
        y = tolvane.equalize(x, case["rate"], **case["settings"])
        return np.ascontiguousarray(y).tobytes()
    eq = tolvane.Equalizer(case["rate"], channels, **case["settings"])
    out = []
    at = 0
    for n, frames in enumerate(case["blocks"]):
        change = case.get("change")
        if change and change["after"] == n:
            setattr(eq, change["name"], change["value"])
        block = np.ascontiguousarray(x[at:at + frames])
        out.append(np.ascontiguousarray(eq.process(block)).tobytes())
        at += frames
    return b"".join(out)


def main():
    cases = json.load(sys.stdin)
    json.dump([base64.b64encode(run(c)).decode("ascii") for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
