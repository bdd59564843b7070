#!/usr/bin/python3
"""Speed of tolvane.Equalizer.process against calling the C library directly.

Equalizes a 10-minute 48 kHz stereo int16 array of pink noise, best of
--runs, all in one process so the ratios compare like with like:

  C, one call            writebuff() on the whole array through ctypes
  C, 4096 blocks         writebuff() per 4096-frame block through ctypes
  process, 4096 blocks   Equalizer.process(block, out=block) per 4096-frame
                         block: in place, as writebuff() works
  process, new arrays    Equalizer.process(block) per 4096-frame block, each
                         result a new array
  process, one call      Equalizer.process(x, out=x) on the whole array
  equalize, one call     tolvane.equalize(x): a new array, delay removed
  2 threads              two Equalizers on two arrays at once, 4096 blocks

Usage:
  PYTHONPATH=build/default/python /usr/bin/python3 bench/python_speed.py \
      --library build/default/libtolvane.so
"""

import argparse
import ctypes
import threading
import time

import numpy as np

import tolvane

RATE = 48000
BLOCK = 4096
SETTINGS = dict(low_freq=880.0, high_freq=5000.0, low_gain=6.0, mid_gain=-6.0, high_gain=3.0, order=2)


def pink_noise(frames, channels, seed=1):
    """1/f noise at about -12 dBFS RMS, shaped in the frequency domain (one
    4M-frame period repeated, which does not matter for timing)."""
    period = min(frames, 1 << 22)
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal((channels, period)), axis=1)
    f = np.arange(spectrum.shape[1], dtype=np.float64)
    f[0] = 1.0
    shaped = np.fft.irfft(spectrum / np.sqrt(f), n=period, axis=1).T
    shaped *= 0.25 * 32768.0 / np.sqrt(np.mean(shaped**2))
    pcm = np.clip(np.rint(shaped), -32768, 32767).astype(np.int16)
    reps = -(-frames // period)
    return np.ascontiguousarray(np.tile(pcm, (reps, 1))[:frames])


class Tolv3(ctypes.Structure):
    _fields_ = [("words", ctypes.c_int32 * 21)]


def c_records(library, params):
    left, right = Tolv3(), Tolv3()
    for r in (left, right):
        w = r.words
        w[5], w[10], w[18], w[19], w[20] = params
    library.reset(ctypes.byref(left), ctypes.byref(right))
    return left, right


def best_of(runs, pristine, work, fn):
    times = []
    for _ in range(runs):
        np.copyto(work, pristine)
        start = time.perf_counter()
        fn(work)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--library", required=True, help="path of libtolvane.so")
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    lib = ctypes.CDLL(args.library)
    ptr = ctypes.POINTER(Tolv3)
    lib.writebuff.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ptr, ptr, ctypes.c_int32]
    lib.reset.argtypes = [ptr, ptr]
    params = tuple(tolvane.design(RATE, **SETTINGS))
    order = SETTINGS["order"]

    frames = int(args.minutes * 60 * RATE)
    pristine = pink_noise(frames, 2)
    work = np.empty_like(pristine)

    def c_whole(x):
        left, right = c_records(lib, params)
        lib.writebuff(x.ctypes.data, len(x), 2, ctypes.byref(left), ctypes.byref(right), order)

    def c_blocks(x):
        left, right = c_records(lib, params)
        base, lp, rp = x.ctypes.data, ctypes.byref(left), ctypes.byref(right)
        for start in range(0, len(x), BLOCK):
            lib.writebuff(base + 4 * start, min(BLOCK, len(x) - start), 2, lp, rp, order)

    def py_blocks(x):
        eq = tolvane.Equalizer(RATE, 2, **SETTINGS)
        for start in range(0, len(x), BLOCK):
            block = x[start : start + BLOCK]
            eq.process(block, out=block)

    def py_new_arrays(x):
        eq = tolvane.Equalizer(RATE, 2, **SETTINGS)
        for start in range(0, len(x), BLOCK):
            eq.process(x[start : start + BLOCK])

    def py_whole(x):
        tolvane.Equalizer(RATE, 2, **SETTINGS).process(x, out=x)

    def py_equalize(x):
        tolvane.equalize(x, RATE, **SETTINGS)

    # The results must agree before their speed means anything.
    a, b = pristine.copy(), pristine.copy()
    c_whole(a)
    py_blocks(b)
    assert np.array_equal(a, b), "process() and writebuff() disagree"
    n, delay = 100000, order - 1
    one_shot = tolvane.equalize(pristine[:n], RATE, **SETTINGS)
    assert np.array_equal(one_shot[: n - delay], a[delay:n]), "equalize() is not the stream without its delay"

    results = [
        ("C, one call", best_of(args.runs, pristine, work, c_whole)),
        ("C, 4096 blocks", best_of(args.runs, pristine, work, c_blocks)),
        ("process, 4096 blocks", best_of(args.runs, pristine, work, py_blocks)),
        ("process, new arrays", best_of(args.runs, pristine, work, py_new_arrays)),
        ("process, one call", best_of(args.runs, pristine, work, py_whole)),
        ("equalize, one call", best_of(args.runs, pristine, work, py_equalize)),
    ]

    second = np.empty_like(pristine)

    def two_threads(x):
        threads = [threading.Thread(target=py_blocks, args=(y,)) for y in (x, second)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    two = []
    for _ in range(args.runs):
        np.copyto(second, pristine)
        two.append(best_of(1, pristine, work, two_threads))
    results.append(("2 threads, 2 arrays", min(two)))

    floor = results[0][1]
    print(f"{args.minutes:g} min stereo at {RATE} Hz ({frames} frames), order {order}, best of {args.runs}")
    for name, t in results:
        print(f"  {name:22s} {t * 1000:8.1f} ms   {t / floor:5.3f} x C one call")
    blocks = -(-frames // BLOCK)
    overhead = (results[2][1] - floor) / blocks * 1e6
    print(f"  process() overhead per 4096-frame block: {overhead:.2f} us ({blocks} blocks)")
    print(f"  2 threads: {2 * results[2][1] / results[-1][1]:.2f}x the throughput of one")


if __name__ == "__main__":
    main()
