"""Two builds of korvane (native and armhf) must make the same recovery files from the same files
and options, byte for byte, and each must verify and repair the other's set. The runner's program
is "this" build; the other build is named by the environment: KORVANE_OTHER_BINDIR (its directory)
and KORVANE_OTHER_EMULATOR (the command that runs it, empty for a native program). The table is
run both ways round, so each build creates, verifies and repairs against the other."""

import os
import shlex
import subprocess

from par2sets import data, flip, read, write

OTHER_BINDIR = os.environ.get("KORVANE_OTHER_BINDIR")
if not OTHER_BINDIR:
    raise SystemExit("crossbuild: KORVANE_OTHER_BINDIR names no other build of korvane")
OTHER = shlex.split(os.environ.get("KORVANE_OTHER_EMULATOR", "")) + [
    os.path.join(OTHER_BINDIR, "korvane")]

# Files of many block counts, with short last blocks, one in a subdirectory.
SOURCES = {"a.bin": data(11, 100000), "b.bin": data(12, 33333), "d/c.bin": data(13, 777)}
# Block sizes and counts for both halves of the Galois field arithmetic's work, uniform and
# doubling volumes, and a first recovery block far from zero.
OPTION_SETS = [
    ["-s1024", "-c8", "-n1"],
    ["-b200", "-r30", "-n4"],
    ["-s4096", "-c40", "-u", "-n5"],
    ["-s512", "-f1000", "-c20", "-n2"],
    ["-b3000", "-c600", "-l"],
]
# Three bytes in separate blocks of a.bin, and d/c.bin gone: within every set's recovery blocks.
DAMAGE = [flip("a.bin", 0), flip("a.bin", 50000), flip("a.bin", 99999),
          lambda root: os.remove(os.path.join(root, "d/c.bin"))]


def create_args(options):
    return ["c", "-q", "-q"] + options + ["set.par2"] + sorted(SOURCES)


def other_creates(root, options):
    """The other build creates the set in root; returns what it printed."""
    for name, content in SOURCES.items():
        write(root, name, content)
    p = subprocess.run(OTHER + create_args(options), cwd=root, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    assert p.returncode == 0, "the other build failed to create the set (%d): %r" % (
        p.returncode, p.stderr)
    return p.stdout, p.stderr


def recovery_files(root):
    return sorted(n for n in os.listdir(root) if n.endswith(".par2"))


def same_set(name, options):
    """This build creates in this/ what the other build created in other/, and prints what the
    other printed."""
    case = dict(name=name, cwd="this", args=create_args(options), code=0)

    def setup(root, run):
        case["stdout"], case["stderr"] = other_creates(os.path.join(root, "other"), options)
        for name, content in SOURCES.items():
            write(root, os.path.join("this", name), content)

    def check(root):
        mine, theirs = os.path.join(root, "this"), os.path.join(root, "other")
        names = recovery_files(theirs)
        assert len(names) > 1 and recovery_files(mine) == names, (recovery_files(mine), names)
        differ = [n for n in names if read(mine, n) != read(theirs, n)]
        assert not differ, "recovery files differ: %s" % differ
    case.update(setup=setup, check=check)
    return case


def verify_other(options):
    return dict(setup=lambda root, run: other_creates(root, options),
                args=["v", "-q", "-q", "set.par2"], code=0)


def repair_other(options):
    def setup(root, run):
        other_creates(root, options)
        for step in DAMAGE:
            step(root)

    def check(root):
        wrong = [n for n, content in SOURCES.items() if read(root, n) != content]
        assert not wrong, "not repaired: %s" % wrong
    return dict(setup=setup, args=["r", "-q", "-q", "set.par2"], code=0, check=check)


CASES = []
for options in OPTION_SETS:
    label = " ".join(options)
    CASES += [same_set("same set " + label, options),
              dict(name="verifies the other's set " + label, **verify_other(options)),
              dict(name="repairs the other's set " + label, **repair_other(options))]
