#!/usr/bin/env python3
"""Runs korvane with one failed allocation, at every allocation of a run in turn.

Usage:
    python3 failalloc_runs.py --bindir DIR --emulator "EMU" --preload LIBRARY

LIBRARY is failalloc.c built for the program's machine: preloaded, it makes the Nth allocation
made while main runs fail (KORVANE_FAIL_ALLOCATION=N) and counts them (KORVANE_COUNT_ALLOCATIONS).
Each operation (create, PAR2 verify and repair, PAR1 verify and repair) runs once on a small set
to count its allocations, then once for every N from 1 to that count, each in a fresh copy of
the set. Every run must end as the run without a failure does, or with OutOfMemory (8) and
"Could not allocate buffer memory.", or on another failure road with its message; never by a
signal. A run that does not succeed leaves no file it created and loses no file: every file of
the set is still there, or under its backup name; a verification changes nothing.
"""

import argparse
import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import par1writer  # noqa: E402
from par2sets import data  # noqa: E402

MESSAGE = b"Could not allocate buffer memory."
SOURCES = {"a.bin": data(1, 3000), "b.bin": data(2, 1200)}
CREATE = ["c", "-q", "-s512", "-c5", "-n1", "set.par2", "a.bin", "b.bin"]


def damaged(content):
    return content[:100] + bytes([content[100] ^ 0xFF]) + content[101:]


class Runs:
    def __init__(self, bindir, emulator, preload):
        self.korvane = os.path.join(os.path.realpath(bindir), "korvane")
        self.emulator = shlex.split(emulator)
        self.preload = os.path.realpath(preload)
        self.root = tempfile.mkdtemp(prefix="korvane-failalloc-")
        self.failures = []

    def command(self, args):
        return self.emulator + [self.korvane] + args

    def environment(self, extra):
        env = dict(os.environ, **extra)
        if self.emulator:
            # Set for the emulated program only: the emulator itself is a host program.
            env["QEMU_SET_ENV"] = "LD_PRELOAD=" + self.preload
        else:
            env["LD_PRELOAD"] = self.preload
        return env

    def run(self, workdir, args, extra):
        p = subprocess.run(self.command(args), cwd=workdir, env=self.environment(extra),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        return p.returncode, p.stderr

    def fresh(self, template, name="run"):
        workdir = os.path.join(self.root, name)
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.copytree(template, workdir, symlinks=True)
        return workdir

    def operation(self, name, template, args, check):
        """Runs args in copies of template: once counting, then failing each allocation. Every
        copy's path has the same length, so that each run makes the same allocations."""
        workdir = self.fresh(template, "run%06d" % 0)
        countfile = os.path.join(self.root, "count")
        code, err = self.run(workdir, args, {"KORVANE_COUNT_ALLOCATIONS": countfile})
        with open(countfile) as f:
            total = int(f.read())
        problem = check(workdir, code, code)
        if problem or err:
            self.failures.append("%s without a failure: exit %d, %s %r" % (name, code, problem, err))
            return
        normal = code
        outcomes = {}

        def failing(n):
            workdir = self.fresh(template, "run%06d" % n)
            code, err = self.run(workdir, args, {"KORVANE_FAIL_ALLOCATION": str(n)})
            return n, code, err, workdir

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(failing, range(1, total + 1)))
        for n, code, err, workdir in results:
            problem = None
            if code < 0 or code > 8:
                problem = "ended by signal or abort (%d)" % code
            elif code == 8 and MESSAGE not in err:
                problem = "exit 8 without the message"
            elif code not in (normal, 8) and not err:
                problem = "exit %d without a message" % code
            problem = problem or check(workdir, code, normal)
            if problem:
                self.failures.append("%s, allocation %d of %d: %s; stderr %r" %
                                     (name, n, total, problem, err[-300:]))
            outcomes[code] = outcomes.get(code, 0) + 1
            shutil.rmtree(workdir)
        print("%s: %d allocations; exit codes %s" % (name, total, sorted(outcomes.items())))

    def template(self, name, files):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        for filename, content in files.items():
            with open(os.path.join(path, filename), "wb") as f:
                f.write(content)
        return path

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def tree(path):
    out = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            out[name] = f.read()
    return out


def unchanged(template):
    expected = tree(template)
    return lambda workdir, code, normal: None if tree(workdir) == expected else "the tree changed"


def repaired(template, originals):
    """After a repair: complete when it succeeded; otherwise only the set's files and backups,
    with every file there, or under its backup name, as it was before the run."""
    before = tree(template)

    def check(workdir, code, normal):
        now = tree(workdir)
        if code == 0:
            wrong = [n for n, c in originals.items() if now.get(n) != c]
            return "repaired wrongly: %s" % wrong if wrong else None
        for name in now:
            if name not in before and not (name.endswith(".1") and name[:-2] in before):
                return "left %s behind" % name
        for name, content in before.items():
            if now.get(name) != content and now.get(name + ".1") != content:
                return "lost %s" % name
        return None
    return check


def created(template):
    """After a creation: nothing but the sources when it failed; the sources unchanged always."""
    before = tree(template)

    def check(workdir, code, normal):
        now = tree(workdir)
        if any(now.get(n) != c for n, c in before.items()):
            return "a source file changed"
        if code != 0 and set(now) != set(before):
            return "left %s behind" % sorted(set(now) - set(before))
        return None
    return check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--preload", required=True)
    options = parser.parse_args()
    runs = Runs(options.bindir, options.emulator, options.preload)
    try:
        sources = runs.template("sources", SOURCES)
        runs.operation("create", sources, CREATE, created(sources))

        made = runs.fresh(sources)
        made_set = subprocess.run(runs.command(CREATE), cwd=made, capture_output=True)
        assert made_set.returncode == 0, "creating the set failed: %r" % made_set.stderr
        par1 = par1writer.set_files("set", sorted(SOURCES.items()), [0, 1, 2])
        # Each set is verified with a damaged file, then repaired with another one missing too.
        for version, files, name in (("PAR2", tree(made), "set.par2"), ("PAR1", par1, "set.par")):
            files["a.bin"] = damaged(files["a.bin"])
            verify = runs.template(version.lower() + "verify", files)
            runs.operation(version + " verify", verify, ["v", "-q", name], unchanged(verify))
            del files["b.bin"]
            repair = runs.template(version.lower() + "repair", files)
            runs.operation(version + " repair", repair, ["r", "-q", name], repaired(repair, SOURCES))
    finally:
        runs.close()
    for failure in runs.failures:
        print("FAIL " + failure)
    print("%d failures" % len(runs.failures))
    return 1 if runs.failures else 0


if __name__ == "__main__":
    sys.exit(main())
