"""Files per second of tolvane-eq -j N, tolvane.batch() on N local processes
and on a Dask LocalCluster of N single-threaded worker processes, for
N = 2, 4 and 8, on many short files and on fewer long ones in /dev/shm,
the fastest of a few runs each (ratios within a run are what count on a
shared machine); then the client's peak memory for a batch of many short
files against one of fewer. The clusters are started (and their workers
have imported tolvane) before the clock runs.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/batch_speed.py \\
           [--tool build/default/bin/tolvane-eq] [--files 5000] [--seconds 2] \\
           [--long-files 200] [--long-seconds 60] [--memory-files 100000] \\
           [--memory-seconds 0.05] [--workers 2 4 8] [--runs 3]
Needs sox (the pink noise) and python3-distributed.
"""

import argparse
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import distributed

import tolvane

SETTINGS = {"low_gain": 6, "mid_gain": -6, "high_gain": 3, "gain": -6}
OPTIONS = ["--low-gain=6", "--mid-gain=-6", "--high-gain=3", "--gain=-6"]


def make_files(folder, count, seconds, link=False):
    """`count` copies (or hard links) of one file of pink noise."""
    folder.mkdir()
    first = folder / "in0.wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(first), "synth", str(seconds),
                    "pinknoise", "vol", "0.5"], check=True)
    files = [first]
    for i in range(1, count):
        files.append(folder / f"in{i}.wav")
        (os.link if link else shutil.copyfile)(first, files[-1])
    return files


def fastest(out, runs, run):
    best = float("inf")
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    shutil.rmtree(out, ignore_errors=True)
    return best


def cluster(n):
    # A dashboard that another cluster holds the port of is no news here.
    warnings.filterwarnings("ignore", category=UserWarning, module="distributed")
    c = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, scheduler_port=0,
                                 dashboard_address=None, silence_logs=logging.ERROR)
    client = distributed.Client(c)
    client.wait_for_workers(n)
    client.run(lambda: __import__("tolvane"))
    return c, client


def speeds(tool, files, out, workers, runs):
    print(f"{'workers':>7} {'tolvane-eq -j':>14} {'local processes':>16} {'Dask cluster':>13} {'Dask/tool':>10}"
          "   (files/s)")
    for n in workers:
        t_tool = fastest(out, runs, lambda: subprocess.run([tool, "-q", "-j", str(n), *OPTIONS, "-o", str(out),
                                                            *map(str, files)], check=True))
        t_local = fastest(out, runs, lambda: tolvane.batch(files, out_dir=out, workers=n, **SETTINGS))
        c, client = cluster(n)
        with c, client:
            t_dask = fastest(out, runs, lambda: tolvane.batch(files, out_dir=out, client=client, **SETTINGS))
        count = len(files)
        print(f"{n:>7} {count / t_tool:>14.1f} {count / t_local:>16.1f} {count / t_dask:>13.1f}"
              f" {t_tool / t_dask:>10.2f}", flush=True)


CLIENT = """
import resource, sys
import distributed, tolvane
names = open(sys.argv[2], "rb").read().split(b"\\0")
with distributed.Client(sys.argv[1]) as client:
    reports = tolvane.batch(iter(names), out_dir=sys.argv[3], client=client, low_gain=3)
assert all(r.ok for r in reports)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def client_memory(scratch, counts, seconds, n):
    """The peak RSS of a client process running a batch of each count."""
    files = make_files(scratch / "memory", max(counts), seconds, link=True)
    c, client = cluster(n)
    peaks = []
    with c, client:
        for count in counts:
            names = scratch / "names"
            names.write_bytes(b"\0".join(os.fsencode(f) for f in files[:count]))
            out = scratch / "memory-out"
            start = time.perf_counter()
            r = subprocess.run([sys.executable, "-c", CLIENT, client.scheduler.address, str(names), str(out)],
                               check=True, capture_output=True, text=True)
            took = time.perf_counter() - start
            shutil.rmtree(out)
            peaks.append(int(r.stdout.split()[-1]) / 1024)
            print(f"{count:>7} files: client peak RSS {peaks[-1]:.0f} MB ({count / took:.0f} files/s, "
                  "the client's start included)", flush=True)
    print(f"{'':>7} {counts[-1]} files against {counts[0]}: {peaks[-1] / peaks[0]:.2f}x the memory")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tool", default="build/default/bin/tolvane-eq")
    p.add_argument("--files", type=int, default=5000)
    p.add_argument("--seconds", type=float, default=2)
    p.add_argument("--long-files", type=int, default=200)
    p.add_argument("--long-seconds", type=float, default=60)
    p.add_argument("--memory-files", type=int, default=100000)
    p.add_argument("--memory-seconds", type=float, default=0.05)
    p.add_argument("--workers", type=int, nargs="+", default=[2, 4, 8])
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="tolvane-batch-bench-") as scratch:
        scratch = Path(scratch)
        for count, seconds, name in ((a.files, a.seconds, "short"), (a.long_files, a.long_seconds, "long")):
            if count == 0:
                continue
            print(f"{count} files of {seconds:g} s, 44.1 kHz stereo 16-bit pink noise, in /dev/shm; "
                  f"the fastest of {a.runs} runs", flush=True)
            files = make_files(scratch / name, count, seconds)
            speeds(a.tool, files, scratch / "out", a.workers, a.runs)
            shutil.rmtree(scratch / name)
        if a.memory_files:
            n = max(a.workers)
            print(f"A LocalCluster of {n} workers, files of {a.memory_seconds:g} s (hard links of one):")
            client_memory(scratch, [a.files, a.memory_files], a.memory_seconds, n)


if __name__ == "__main__":
    main()
