"""Files per second for one set of 40 files in /dev/shm: tolvane-eq -j N,
tolvane.batch() on N local processes and on a Dask LocalCluster of N worker
processes, for N = 1, 2 and 4, in one run (ratios within a run are what
count on a shared machine). The cluster is started before its clock runs;
what it adds per file over the tool is printed.

Usage: PYTHONPATH=build/default/python /usr/bin/python3 bench/batch_speed.py \\
           [TOLVANE_EQ [SECONDS_PER_FILE]]
Needs sox (the pink noise) and, for the cluster rows, python3-distributed.
"""

import logging
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import tolvane

FILES = 40
SETTINGS = {"low_gain": 6, "mid_gain": -6, "high_gain": 3}
OPTIONS = ["--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3"]


def make_files(folder, seconds):
    first = folder / "in00.wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(first), "synth", str(seconds),
                    "pinknoise", "vol", "0.5"], check=True)
    files = [first]
    for i in range(1, FILES):
        files.append(folder / f"in{i:02d}.wav")
        shutil.copyfile(first, files[-1])
    return files


def timed(out, run):
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else "build/default/bin/tolvane-eq"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    try:
        import distributed
    except ImportError:
        distributed = None
    with tempfile.TemporaryDirectory(dir="/dev/shm", prefix="tolvane-batch-bench-") as scratch:
        folder = Path(scratch)
        files = make_files(folder, seconds)
        out = folder / "out"
        print(f"{FILES} files of {seconds:g} s, 44.1 kHz stereo 16-bit pink noise, in /dev/shm")
        print(f"{'workers':>7} {'tolvane-eq -j':>14} {'local processes':>16} {'Dask cluster':>13}   (files/s)")
        for n in (1, 2, 4):
            t_tool = timed(out, lambda: subprocess.run([tool, "-q", "-j", str(n), *OPTIONS, "-o", str(out), *files],
                                                       check=True))
            t_local = timed(out, lambda: tolvane.batch(files, out_dir=out, workers=n, **SETTINGS))
            t_dask = float("nan")
            if distributed is not None:
                with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                              scheduler_port=0, dashboard_address=None,
                                              silence_logs=logging.ERROR) as cluster, \
                        distributed.Client(cluster) as client:
                    client.wait_for_workers(n)
                    t_dask = timed(out, lambda: tolvane.batch(files, out_dir=out, client=client, **SETTINGS))
            print(f"{n:>7} {FILES / t_tool:>14.1f} {FILES / t_local:>16.1f} {FILES / t_dask:>13.1f}")
            # Each worker runs FILES / n files one after another.
            print(f"{'':>7} Dask over the tool: {(t_dask - t_tool) * n / FILES * 1000:+.1f} ms per file on a worker")


if __name__ == "__main__":
    main()
