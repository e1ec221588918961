#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses, run by the build:

    make_seeds.py KORVANE OUTDIR

OUTDIR/par2: bundles of sets that korvane itself creates (and a few that the test tables' packet
writer forges), with their data files, intact and damaged; OUTDIR/par1: bundles of PAR1 sets from
the tables' PAR1 writer; OUTDIR/commandline: argument vectors cut by NUL bytes. A bundle is the
files one after another, each but the first introduced by the separator the harnesses split at.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import par1writer  # noqa: E402
import par2sets  # noqa: E402

SEPARATOR = b"\n=korvane-fuzz-file=\n"
DATA = [("a.bin", par2sets.data(1, 3000)), ("b.bin", par2sets.data(2, 700)), ("c.bin", b"x")]

# korvane's creation options, each giving one set of the data files.
CREATE = [["-s512", "-c2", "-n1"], ["-s64", "-c4", "-u", "-n2"], ["-b8", "-c1"], ["-s4", "-c0"]]

COMMANDLINES = [
    ["korvane", "c", "-q", "-s512", "-c2", "new.par2", "a.bin", "b.bin"],
    ["korvane", "c", "-b100", "-r10", "-u", "-n3", "-R", "new", "*"],
    ["korvane", "c", "-rm1", "-l", "-f7", "-a", "x.par2", "sub/*", "--", "-b"],
    ["korvanecreate", "-m4", "-v", "-v", "set", "?.bin"],
    ["korvane", "v", "-q", "-q", "set.par2", "a.bin"],
    ["korvane", "r", "-p", "-N", "-S128", "-Bsub", "set.par2", "sub/c.bin"],
    ["korvaneverify", "set.par", "empty", "missing"],
    ["korvanerepair", "-B", "sub", "set"],
    ["korvane", "-VV"],
    ["korvane", "--help"],
]


def bundle(files):
    return SEPARATOR.join(files)


def par2_bundles(korvane):
    with tempfile.TemporaryDirectory() as root:
        for name, content in DATA:
            par2sets.write(root, name, content)
        for number, options in enumerate(CREATE):
            par = "s%d.par2" % number
            subprocess.run([korvane, "c", "-q", "-q"] + options + [par] + [n for n, _ in DATA],
                           cwd=root, check=True)
            made = sorted(n for n in os.listdir(root) if n.startswith("s%d." % number))
            recovery = b"".join(par2sets.read(root, n) for n in made)
            datas = [content for _, content in DATA]
            yield bundle([recovery] + datas)
            damaged = bytearray(datas[0])
            damaged[100] ^= 0xFF
            yield bundle([recovery, bytes(damaged), datas[2] + datas[1]])
            # a.bin missing, its data under an extra name; the set again as an extra file.
            yield bundle([recovery, b"", datas[1], datas[2], b"", recovery, datas[0]])
    # Sets korvane would not create: an empty file last, a file claiming more than it holds.
    yield bundle([par2sets.Forged([(b"a.bin", DATA[0][1]), (b"d.bin", b"")], 512).bytes(),
                  DATA[0][1], b"", b"", b""])
    yield bundle([par2sets.Forged([(b"a.bin", DATA[0][1], 5000)], 1024).bytes(), DATA[0][1]])


def par1_bundles():
    files = DATA
    volumes = par1writer.make_set(files, [0, 1])
    datas = [content for _, content in files]
    yield bundle([volumes[0], volumes[1]] + datas)
    yield bundle([volumes[0], volumes[1], datas[1]] + datas[1:])
    yield bundle([volumes[0], volumes[1], b""] + datas[1:] + datas[:1])
    others = par1writer.make_set(files[:1], [0, 1], others=files[1:2],
                                 creator=par1writer.SKIP16K_CREATOR)
    yield bundle([others[0], others[1], datas[0], datas[1]])


def write_all(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for number, seed in enumerate(seeds):
        with open(os.path.join(directory, "seed%02d" % number), "wb") as f:
            f.write(seed)


def main():
    korvane, out = sys.argv[1:]
    write_all(os.path.join(out, "par2"), par2_bundles(os.path.abspath(korvane)))
    write_all(os.path.join(out, "par1"), par1_bundles())
    write_all(os.path.join(out, "commandline"),
              (b"\0".join(a.encode() for a in argv) for argv in COMMANDLINES))


if __name__ == "__main__":
    main()
