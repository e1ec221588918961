#!/usr/bin/env python3
"""Whole creation runs of korvane, with wall time and peak memory; run by hand:

    python3 bench/create_runs.py build/native/korvane

Each run makes its source files in a fresh temporary directory first (not timed): a set of
32768 blocks, a set of 10000 source files, a default set of 64 MiB, and the same 64 MiB with a
memory limit that forces several passes.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def make_files(directory, sizes):
    rng = random.Random(1)
    names = []
    for i, size in enumerate(sizes):
        name = "f%05d.bin" % i
        # In pieces, so that the forked child's peak is the program's own.
        with open(os.path.join(directory, name), "wb") as f:
            for start in range(0, size, 1 << 20):
                f.write(rng.randbytes(min(size - start, 1 << 20)))
        names.append(name)
    return names


RUNS = [
    ("32768 blocks of 1 KiB, 5 %", [32 << 20], ["-s1024"]),
    ("10000 files, 5 %", [1000 + i for i in range(10000)], ["-b10000"]),
    ("64 MiB in 2000 blocks, 5 %", [64 << 20], []),
    ("64 MiB in 2000 blocks, 5 %, -m1 (several passes)", [64 << 20], ["-m1"]),
]


def main():
    korvane = os.path.abspath(sys.argv[1])
    for label, sizes, options in RUNS:
        directory = tempfile.mkdtemp(prefix="korvane-bench-")
        try:
            names = make_files(directory, sizes)
            start = time.monotonic()
            child = subprocess.Popen([korvane, "c", "-q", "-q"] + options + ["set"] + names,
                                     cwd=directory, stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.monotonic() - start
            if status != 0:
                sys.exit("%s: korvane ended with status %d" % (label, status))
            print("%-52s %8.2f s  peak %7d KiB" % (label, elapsed, usage.ru_maxrss))
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    main()
