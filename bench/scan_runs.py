#!/usr/bin/env python3
"""Whole verification runs of korvane over damaged files, with wall time and peak memory (taken by
GNU time, /usr/bin/time); run by hand, with one or more builds of korvane to set side by side in
one run:

    python3 bench/scan_runs.py build/native/korvane [other/korvane ...]

One source file of 32 MiB of random bytes, its block 3 all zeros (so a block of zeros is
expected), and a set for it (made once, not timed), in 4 KiB and in 16 KiB blocks. Each run damages a copy of the file and
times "korvane v" of it: a hole of random bytes, the same hole of zeros and of copies of a block
that is found in its own place, and a file 30 % of which is random damage in holes of 64 KiB.
The scan must cost about the same for the three kinds of hole.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

BLOCKS = [4096, 16384]
SIZE = 32 << 20
HOLE = 1 << 20
HOLE_AT = 8 << 20
CHUNK = 1 << 20
TIME = "/usr/bin/time"


# The files are written and damaged in pieces, so that this script stays small.
def write_source(path, blocksize):
    rng = random.Random(1)
    with open(path, "wb") as f:
        for start in range(0, SIZE, CHUNK):
            f.write(rng.randbytes(CHUNK))
        f.seek(3 * blocksize)
        f.write(bytes(blocksize))


def patch(path, at, pieces):
    with open(path, "r+b") as f:
        f.seek(at)
        for piece in pieces:
            f.write(piece)


def damages(path, blocksize):
    with open(path, "rb") as f:
        f.seek(7 * blocksize)
        block7 = f.read(blocksize)
    rng = random.Random(2)
    thirty = [(start + hole * 3 * 65536, [rng.randbytes(65536)])
              for start in range(0, SIZE, 10 * 65536) for hole in range(3)]
    return [
        ("1 MiB hole of random bytes", [(HOLE_AT, [random.Random(3).randbytes(HOLE)])]),
        ("1 MiB hole of zeros", [(HOLE_AT, [bytes(HOLE)])]),
        ("1 MiB hole of copies of block 7", [(HOLE_AT, [block7] * (HOLE // blocksize))]),
        ("30 % random damage", thirty),
    ]


def timed(korvane, directory):
    # Run under GNU time, whose own small process is the one forked: a child forked from this
    # script would report this script's memory as its peak.
    report = os.path.join(directory, "peak.txt")
    start = time.monotonic()
    child = subprocess.run([TIME, "-f", "%M", "-o", report, korvane, "v", "-q", "set.par2"],
                           cwd=directory, stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return elapsed, child.returncode, peak


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__)
    builds = [os.path.abspath(path) for path in sys.argv[1:]]
    for blocksize in BLOCKS:
        directory = tempfile.mkdtemp(prefix="korvane-bench-")
        try:
            source = os.path.join(directory, "source.bin")
            path = os.path.join(directory, "data.bin")
            write_source(source, blocksize)
            shutil.copyfile(source, path)
            subprocess.run([builds[0], "c", "-q", "-q", "-s%d" % blocksize, "-c10", "set",
                            "data.bin"], cwd=directory, check=True, stdout=subprocess.DEVNULL)
            print("verify of %d MiB in %d-byte blocks: %s" % (SIZE >> 20, blocksize,
                                                              " | ".join(builds)))
            for label, pieces in damages(source, blocksize):
                shutil.copyfile(source, path)
                for at, content in pieces:
                    patch(path, at, content)
                cells = []
                for korvane in builds:
                    elapsed, status, peak = timed(korvane, directory)
                    if status not in (1, 2):
                        sys.exit("%s: korvane ended with status %d" % (label, status))
                    cells.append("%8.2f s  peak %6d KiB" % (elapsed, peak))
                print("  %-34s %s" % (label, " | ".join(cells)))
        finally:
            shutil.rmtree(directory)


if __name__ == "__main__":
    main()
