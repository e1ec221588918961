#!/usr/bin/env python3
"""Whole runs of korvane, each with its wall time, peak memory and lower bound; run by hand:

    python3 bench/whole_runs.py [--build build/native] [--korvane PATH] [--size 1G] [--files 10000]
                                [--repeat N] [--only WORD]

The lower bound of a run is the bytes it must hash at OpenSSL's MD5 speed (Python's hashlib)
plus its GF multiply-add work at the speed of korvane's own kernels, read from
bench/reedsolomon_bench: ProcessBuffer16 and ProcessBuffer8 at 64 KiB buffers, and for GF(2^16)
the group kernel of several outputs of the fastest set at 16 KiB chunks where that is faster
(creation and repair multiply through it). Both speeds are timed right before and right after
each run, and the faster of the two is taken, so that a run and its bound meet the same load on
a shared machine; each row shows the speeds its bound was made from. With --repeat N each case
runs N times (its files laid out anew each time) and the row shows the run of the lowest wall
time to bound, the least disturbed one. The runs: create --size of
data at 5 % and at 10 % (default block count), and at 5 % with -b32768; verify that set intact;
damage 5 % of its blocks and repair; a PAR1 repair; create for --files small files; and 64 MiB
in 1024 blocks with 100 recovery blocks beside the same GF work done by gf-complete the plain
way (bench/gfcomplete_bench). Everything happens in a scratch directory under $TMPDIR (/tmp
without it), removed at the end. bench/runchild runs each korvane and reports its peak resident
memory (ru_maxrss) and its write calls (syscw).
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))
import par1writer  # noqa: E402


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text[-1:].upper() in units:
        return int(float(text[:-1]) * units[text[-1:].upper()])
    return int(text)


def write_random(path, size, seed):
    rng = random.Random(seed)
    # In pieces, so that no large buffer of the script itself is needed.
    with open(path, "wb") as f:
        for start in range(0, size, 1 << 20):
            f.write(rng.randbytes(min(size - start, 1 << 20)))


# ----------------------------------------------------------------------------------------------
# Speeds the bounds are built from


def md5_speed():
    """Bytes per second of OpenSSL's MD5 (hashlib) over 1 MiB buffers, best of five."""
    buffer = random.Random(2).randbytes(1 << 20)
    best = 0.0
    for _ in range(5):
        hasher = hashlib.md5()
        start = time.perf_counter()
        for _ in range(32):
            hasher.update(buffer)
        best = max(best, 32 * len(buffer) / (time.perf_counter() - start))
    return best


def google_benchmark(program, pattern, repetitions, extra=()):
    """{name: the fastest repetition} of a Google Benchmark program's runs whose name matches
    pattern: on a shared machine the fastest is the one least disturbed."""
    output = subprocess.run([program, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                             "--benchmark_repetitions=%d" % repetitions] + list(extra),
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    best = {}
    for b in json.loads(output)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        if name not in best or b["real_time"] < best[name]["real_time"]:
            best[name] = b
    return best


class Speeds:
    """The speeds a bound is made from, in bytes per second: MD5, GF(2^16) and GF(2^8)."""

    def __init__(self, bench):
        program = os.path.join(bench, "reedsolomon_bench")
        listed = subprocess.run([program, "--benchmark_list_tests"], check=True,
                                stdout=subprocess.PIPE, universal_newlines=True).stdout.split()
        # The kernels' runs nearest to 64 KiB, chosen once; only they are timed beside each run.
        self.kernels = []
        for kernel in ("BM_ProcessBuffer16", "BM_ProcessBuffer8"):
            runs = [name for name in listed if name.startswith(kernel + "/")]
            if not runs:
                sys.exit("reedsolomon_bench has no %s runs" % kernel)
            self.kernels.append(min(runs, key=lambda name: abs(int(name.split("/")[1]) - 65536)))
        # The sets are listed fastest first.
        self.kernels += [name for name in listed
                         if name.startswith("BM_GfGroup16Outputs/") and name.endswith("/16384")][:1]
        self.program = program
        self.md5 = self.pb16 = self.pb8 = 0.0

    def measure(self):
        """(MD5, GF(2^16), ProcessBuffer8) as timed now."""
        pattern = "^(%s)$" % "|".join(re.escape(name) for name in self.kernels)
        results = google_benchmark(self.program, pattern, 5, ["--benchmark_min_time=0.05"])
        speeds = [results[name]["bytes_per_second"] for name in self.kernels]
        return md5_speed(), max([speeds[0]] + speeds[2:]), speeds[1]

    def around(self, action):
        """Runs action between two timings of the speeds and keeps the faster of each pair."""
        before = self.measure()
        value = action()
        after = self.measure()
        self.md5, self.pb16, self.pb8 = (max(pair) for pair in zip(before, after))
        return value

    def values(self):
        return self.md5, self.pb16, self.pb8


def gfcomplete_seconds(bench):
    results = google_benchmark(os.path.join(bench, "gfcomplete_bench"), "BM_GfCompleteCreator", 3)
    (run,) = results.values()
    return run["real_time"] * {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[run["time_unit"]]


# ----------------------------------------------------------------------------------------------
# Running korvane


class Result:
    def __init__(self, seconds, user, peak, writes, stdout):
        self.seconds, self.user, self.peak = seconds, user, peak
        self.writes, self.stdout = writes, stdout


def run(bench, korvane, args, cwd, expect=0):
    """Runs korvane at the normal noise level in cwd through bench/runchild, its output into
    files; the wall time, user time, peak resident memory in KiB, write calls and standard
    output."""
    outpath, errpath = os.path.join(cwd, ".stdout"), os.path.join(cwd, ".stderr")
    resultpath = os.path.join(cwd, ".result")
    with open(outpath, "wb") as out, open(errpath, "wb") as err:
        start = time.monotonic()
        subprocess.run([os.path.join(bench, "runchild"), resultpath, cwd, korvane] + args,
                       stdin=subprocess.DEVNULL, stdout=out, stderr=err, check=True)
        elapsed = time.monotonic() - start
    with open(resultpath) as f:
        code, peak, writes, user = (int(word) for word in f.read().split())
    output = {}
    for path in (outpath, errpath, resultpath):
        with open(path, "rb") as f:
            output[path] = f.read().decode("utf-8", "replace")
        os.remove(path)
    if code != expect:
        sys.exit("korvane %s: exit %d, expected %d\n%s" % (" ".join(args), code, expect,
                                                          output[errpath]))
    return Result(elapsed, user / 1e6, peak, None if writes < 0 else writes, output[outpath])


def setting(stdout, label):
    return int(re.search(re.escape(label) + r" (\d+)", stdout).group(1))


# ----------------------------------------------------------------------------------------------
# The runs. Each returns (label, Result, lower bound in seconds, extra text).


class Bench:
    def __init__(self, options):
        self.options = options
        self.korvane = os.path.abspath(options.korvane or os.path.join(options.build, "korvane"))
        self.bench = os.path.abspath(os.path.join(options.build, "bench"))
        self.size = options.size & ~3
        self.speeds = Speeds(self.bench)
        self.rows = []

    def measured(self, args, cwd, bound, prepare=None):
        """(Result, bound in seconds) of the least disturbed of --repeat runs of korvane: the
        one of the lowest wall time to bound, each bound (a function of the Result) made from
        the speeds timed around its own run, which stay as the speeds of the row. prepare, when
        given, lays out the run's files before each run."""
        best = None
        for _ in range(self.options.repeat):
            if prepare:
                prepare()
            result = self.speeds.around(lambda: run(self.bench, self.korvane, args, cwd))
            seconds = bound(result)
            if best is None or result.seconds * best[1] < best[0].seconds * seconds:
                best = (result, seconds, self.speeds.values())
        self.speeds.md5, self.speeds.pb16, self.speeds.pb8 = best[2]
        return best[0], best[1]

    def bound(self, hashed, gf16=0, gf8=0):
        speeds = self.speeds
        return hashed / speeds.md5 + gf16 / speeds.pb16 + gf8 / speeds.pb8

    def wanted(self, key):
        return not self.options.only or any(word in key for word in self.options.only)

    def report(self, label, result, bound, kernel, extra=""):
        """One row; kernel is the GF speed the bound took, or None when it took none."""
        ratio = result.seconds / bound if bound > 0 else float("nan")
        userratio = result.user / bound if bound > 0 else float("nan")
        writes = "" if result.writes is None else "%d" % result.writes
        gf = "-" if kernel is None else "%.2f" % (kernel / 1e9)
        row = "%-44s %9.2f %9.2f %9.1f %9.2f %6.2fx %6.2fx %9s %6.2f %6s  %s" % (
            label, result.seconds, result.user, result.peak / 1024.0, bound, ratio, userratio,
            writes, self.speeds.md5 / 1e9, gf, extra)
        print(row, flush=True)
        self.rows.append(row)

    def creation_bound(self, result, sourcebytes):
        blocksize = setting(result.stdout, "Block size:")
        blocks = setting(result.stdout, "Source block count:")
        recovery = setting(result.stdout, "Recovery block count:")
        # Each source byte goes into a block digest and a whole-file digest; the recovery data
        # into its packet's digest.
        hashed = 2 * sourcebytes + recovery * blocksize
        return self.bound(hashed, gf16=blocks * recovery * blocksize)

    def run_all(self, scratch):
        print("Bounds from MD5 (OpenSSL) and the faster of %s (or %s, PAR1), timed beside each "
              "run; data %d bytes" % (" and ".join([self.speeds.kernels[0]] + self.speeds.kernels[2:]),
                                      self.speeds.kernels[1], self.size), flush=True)
        print("%-44s %9s %9s %9s %9s %7s %7s %9s %6s %6s" % (
            "run", "wall s", "user s", "peak MiB", "bound s", "wall/b", "user/b", "writes",
            "MD5", "GF"))
        print("%-44s %9s %9s %9s %9s %7s %7s %9s %6s %6s" % (
            "", "", "", "", "", "", "", "", "GB/s", "GB/s"), flush=True)
        big = os.path.join(scratch, "big")
        os.mkdir(big)
        write_random(os.path.join(big, "data.bin"), self.size, 1)
        for label, options, key in [("create %s at 5 %%", ["-r5"], "create5"),
                                    ("create %s at 10 %%", ["-r10"], "create10"),
                                    ("create %s at 5 %%, -b32768", ["-r5", "-b32768"], "b32768")]:
            if self.wanted(key) or (key == "create5" and self.wanted("repair")) \
                    or (key == "create5" and self.wanted("verify")):
                # The 5 % set stays for the verify and repair runs; the others are removed.
                base = "set" if key == "create5" else "other"
                args = ["c"] + options + [base, "data.bin"]
                if self.wanted(key):
                    result, bound = self.measured(
                        args, big, lambda r: self.creation_bound(r, self.size),
                        lambda: remove_set(big, base))
                    self.report(label % human(self.size), result, bound, self.speeds.pb16)
                else:
                    result = run(self.bench, self.korvane, args, big)
                if key == "create5":
                    created = result
                else:
                    remove_set(big, base)
        if self.wanted("verify") or self.wanted("repair"):
            self.verify_and_repair(big, created)
        shutil.rmtree(big)
        if self.wanted("par1"):
            self.par1_repair(os.path.join(scratch, "par1"))
        if self.wanted("files"):
            self.small_files(os.path.join(scratch, "files"))
        if self.wanted("gf"):
            self.against_gfcomplete(os.path.join(scratch, "gf"))

    def verify_and_repair(self, big, created):
        blocksize = setting(created.stdout, "Block size:")
        blocks = setting(created.stdout, "Source block count:")
        recovery = setting(created.stdout, "Recovery block count:")
        if self.wanted("verify"):
            result, bound = self.measured(["v", "set.par2"], big, lambda r: self.bound(self.size))
            self.report("verify %s intact" % human(self.size), result, bound, None)
        if self.wanted("repair"):
            # As many blocks damaged, spread evenly, as there are recovery blocks.
            damaged = min(recovery, blocks)

            def damage():
                # The same damage each time; the backup of an earlier repair goes.
                backup = os.path.join(big, "data.bin.1")
                if os.path.exists(backup):
                    os.remove(backup)
                rng = random.Random(3)
                with open(os.path.join(big, "data.bin"), "r+b") as f:
                    for k in range(damaged):
                        f.seek(k * blocks // damaged * blocksize)
                        f.write(rng.randbytes(min(blocksize, 4096)))

            # The damaged file is scanned, the rebuilt one verified again: two digests of it.
            gf16 = damaged * blocks * blocksize
            result, bound = self.measured(["r", "set.par2"], big,
                                          lambda r: self.bound(2 * self.size, gf16=gf16), damage)
            self.report("repair %d of %d blocks" % (damaged, blocks), result, bound,
                        self.speeds.pb16)

    def par1_repair(self, directory):
        os.mkdir(directory)
        count, lost = 8, 2
        filesize = max(self.size // 16, 4096)
        # Written by a separate process, so that this script stays small.
        subprocess.run([sys.executable, os.path.abspath(__file__), "--write-par1", directory,
                        str(count), str(lost), str(filesize)], check=True)

        def lose():
            for i in range(lost):
                path = os.path.join(directory, "p%02d.bin" % i)
                if os.path.exists(path):
                    os.remove(path)

        # Every present file and every rebuilt one is hashed; the rebuild is lost x count passes.
        result, bound = self.measured(
            ["r", "set.par"], directory,
            lambda r: self.bound((count + lost) * filesize, gf8=lost * count * filesize), lose)
        self.report("PAR1 repair %d of %d files of %s" % (lost, count, human(filesize)), result,
                    bound, self.speeds.pb8)
        shutil.rmtree(directory)

    def small_files(self, directory):
        os.mkdir(directory)
        rng = random.Random(4)
        names = []
        total = 0
        for i in range(self.options.files):
            name = "f%05d.bin" % i
            size = 1000 + i % 1000
            with open(os.path.join(directory, name), "wb") as f:
                f.write(rng.randbytes(size))
            names.append(name)
            total += size
        result, bound = self.measured(["c", "-b%d" % self.options.files, "set"] + names, directory,
                                      lambda r: self.creation_bound(r, total),
                                      lambda: remove_set(directory, "set"))
        self.report("create %d small files" % self.options.files, result, bound, self.speeds.pb16)
        shutil.rmtree(directory)

    def against_gfcomplete(self, directory):
        os.mkdir(directory)
        write_random(os.path.join(directory, "data.bin"), 64 << 20, 5)
        result, bound = self.measured(["c", "-b1024", "-c100", "set", "data.bin"], directory,
                                      lambda r: self.creation_bound(r, 64 << 20),
                                      lambda: remove_set(directory, "set"))
        reference = gfcomplete_seconds(self.bench)
        self.report("create 64 MiB, 1024 blocks, 100 recovery", result, bound, self.speeds.pb16,
                    "gf-complete plain: %.2f s (korvane / it: %.2f)"
                    % (reference, result.seconds / reference))
        shutil.rmtree(directory)


def write_par1_set(directory, count, lost, filesize):
    """count random files and a PAR1 set of lost recovery volumes for them."""
    files = []
    for i in range(count):
        name = "p%02d.bin" % i
        write_random(os.path.join(directory, name), filesize, 10 + i)
        with open(os.path.join(directory, name), "rb") as f:
            files.append((name, f.read()))
    for number, data in par1writer.make_set(files, range(lost + 1)).items():
        with open(os.path.join(directory, par1writer.volume_name("set", number)), "wb") as f:
            f.write(data)


def human(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return "%g %s" % (round(size / scale, 2), unit)
    return "%d B" % size


def remove_set(directory, base):
    for name in os.listdir(directory):
        if name.startswith(base + ".") and name.endswith(".par2"):
            os.remove(os.path.join(directory, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/native", help="the native build tree")
    parser.add_argument("--korvane", help="the program to run (default: the build tree's)")
    parser.add_argument("--size", type=parse_size, default=1 << 30,
                        help="data of the large runs, for example 128M or 1G (default 1G)")
    parser.add_argument("--files", type=int, default=10000, help="count of the small files")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs of each reported case, the least disturbed one shown "
                             "(default 1)")
    parser.add_argument("--only", action="append",
                        help="runs whose key contains WORD: create5 create10 b32768 verify "
                             "repair par1 files gf (may be repeated)")
    parser.add_argument("--write-par1", nargs=4, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.write_par1:
        directory, count, lost, filesize = options.write_par1
        write_par1_set(directory, int(count), int(lost), int(filesize))
        return
    scratch = tempfile.mkdtemp(prefix="korvane-runs-")
    try:
        Bench(options).run_all(scratch)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
