"""Repairing PAR2 sets that korvane created: round trips over random sets and damage under a
fixed seed, the repair roads one by one (renames only, copies only, rebuilds in one or two
passes), the purge after a repair, and the failure roads, on which nothing that was there before
is lost and nothing is left behind that the run created."""

import hashlib
import os
import random
import struct

from par2sets import (SOURCES, Forged, append, corrupt_recovery_data, cut, data, delete, flip,
                      lines_re, make_set, put, read, rename, scatter, swap, with_set, write)

CASES = []

LOAD = ['Loading "set.par2".', 'Loading "set.vol0+8.par2".', 'Loading "set.par2".']
A, B, C = ('Target: "%s" - found.' % n for n in ("a.bin", "b.bin", "c.bin"))
POSSIBLE = ["", "Repair is required.", "Repair is possible.", ""]
COMPLETE = ["", "Repair complete."]
REVERIFY = ["", "", "Verifying repaired files:", ""]


def text(lines):
    return "".join(l + "\n" for l in lines)


def quiet(name, setup, lines, code=0, options=(), args=(), **extra):
    CASES.append(dict(name=name, setup=setup, args=["r", "-q"] + list(options) + ["set.par2"] +
                      list(args), code=code, stdout=text(LOAD + lines), **extra))


# ----------------------------------------------------------------------------------------------
# Round trips: random files, block sizes and recovery counts; damage of every kind up to the
# recovery capacity; the repaired files equal the originals, the backups hold the damaged files,
# and a verification afterwards finds everything correct.

def plan_roundtrip(seed):
    rng = random.Random(seed)
    blocksize = 4 * rng.randint(16, 600)
    recovery = rng.randint(2, 12)
    names = ["f%d.bin" % i for i in range(rng.randint(1, 5))]
    sources = {}
    for i, name in enumerate(names):
        # Creation skips empty files, so a created set has none.
        size = rng.choice([rng.randint(1, blocksize), rng.randint(1, 8 * blocksize),
                           blocksize * rng.randint(1, 4)])
        sources[name] = data(seed * 100 + i, size)

    def blocks(name):
        return -(-len(sources[name]) // blocksize)

    budget = recovery
    damage, damaged, backups, extras = [], {}, {}, []
    order = names[:]
    rng.shuffle(order)
    for name in order:
        if name in damaged:
            continue
        content = sources[name]
        kind = rng.choice(["delete", "none", "flip", "cut", "append", "rename", "swap", "scatter"])
        if kind == "flip":
            offset = rng.randrange(len(content))
            cost, step = 1, flip(name, offset)
            result = bytearray(content)
            result[offset] ^= 0xFF
            result = bytes(result)
        elif kind == "cut":
            size = rng.randrange(len(content))
            cost, step, result = blocks(name) - size // blocksize, cut(name, size), content[:size]
        elif kind == "append":
            extra = data(seed + 7, rng.randint(1, 50))
            cost = 1 if len(content) < blocksize else 0
            step, result = append(name, extra), content + extra
        elif kind == "delete":
            cost, step, result = blocks(name), delete(name), None
        elif kind == "rename":
            cost, step, result = 0, rename(name, name + ".moved"), None
            extras.append(name + ".moved")
        elif kind == "swap":
            others = [n for n in names if n not in damaged and n != name and sources[n] != content]
            if not others:
                continue
            other = rng.choice(others)
            damaged[other] = None
            cost, step, result = 0, swap(name, other), None
        elif kind == "scatter":
            full = len(content) // blocksize
            if full == 0:
                continue
            kept = sorted(rng.sample(range(full), rng.randint(1, full)))
            junk = name + ".junk"

            def step(root, name=name, kept=kept, junk=junk, content=content):
                pieces = b"".join(content[b * blocksize:(b + 1) * blocksize] + b"?" * 13
                                  for b in kept)
                write(root, junk, b"#" * 29 + pieces)
                os.remove(os.path.join(root, name))
            cost, result = blocks(name) - len(kept), None
        else:
            continue
        if cost > budget:
            continue
        budget -= cost
        damage.append(step)
        damaged[name] = None
        if kind == "scatter":
            extras.append(junk)
        if kind in ("flip", "cut", "append"):
            backups[name + ".1"] = result
    return blocksize, recovery, sources, damage, backups, extras


def roundtrip(seed):
    blocksize, recovery, sources, damage, backups, extras = plan_roundtrip(seed)
    runs = {}

    def setup(root, run):
        runs["run"] = run
        make_set(root, run, sources, ["-s%d" % blocksize, "-c%d" % recovery, "-n2"])
        for step in damage:
            step(root)

    def check(root):
        for name, content in sources.items():
            if read(root, name) != content:
                return "%s differs from the original" % name
        for name, content in backups.items():
            if read(root, name) != content:
                return "backup %s does not hold the damaged file" % name
        renamed = [e for e in extras if e.endswith(".moved")]
        for name in renamed:
            if os.path.exists(os.path.join(root, name)):
                return "%s was not renamed into place" % name
        code, out, err = runs["run"](["v", "-q", "-q", "set.par2"])
        if code != 0:
            return "verify after the repair ended with %d: %r" % (code, err)
        return True

    CASES.append(dict(name="round trip %d" % seed, setup=setup, check=check, code=0,
                      args=["r", "-q", "-q", "set.par2"] + extras))


for seed in range(1, 17):
    roundtrip(seed)

# ----------------------------------------------------------------------------------------------
# The roads of a repair.

quiet("a misnamed copy only is renamed into place", with_set(rename("a.bin", "a.renamed")),
      ['Target: "a.bin" - missing.', B, C, 'File: "a.renamed" - is a match for "a.bin".'] +
      POSSIBLE + COMPLETE, args=["a.renamed"],
      after={"a.renamed": None, "a.bin": SOURCES["a.bin"]})
quiet("two swapped files go back by renames", with_set(swap("a.bin", "b.bin")),
      ['Target: "a.bin" - is a match for "b.bin".', 'Target: "b.bin" - is a match for "a.bin".',
       C] + POSSIBLE + COMPLETE,
      after={"a.bin": SOURCES["a.bin"], "b.bin": SOURCES["b.bin"]})
CASES.append(dict(
    name="a damaged target whose blocks were all found is copied",
    setup=with_set(append("a.bin", b"!")), args=["r", "set.par2"], code=0,
    stdout_re=lines_re(['Target: "a.bin" - damaged. Found 10 of 10 data blocks.', B, C]).replace(
        "Target", "(?s:.*)Target", 1) +
    r"(?s:.*)None of the recovery blocks will be used for the repair\.\n\n\n"
    r"(?:Processing: [0-9.]+%\r)+Writing recovered data\rWrote 10000 bytes to disk\n" +
    lines_re(REVERIFY[1:] + [A] + COMPLETE),
    after={"a.bin": SOURCES["a.bin"], "a.bin.1": SOURCES["a.bin"] + b"!"}))
quiet("a taken backup name gives the next number",
      with_set(flip("b.bin", 100), put("b.bin.1", b"keep me")),
      [A, 'Target: "b.bin" - damaged. Found 4 of 5 data blocks.', C] + POSSIBLE + REVERIFY +
      [B] + COMPLETE,
      after={"b.bin": SOURCES["b.bin"],
             "b.bin.2": SOURCES["b.bin"][:100] + bytes([SOURCES["b.bin"][100] ^ 0xFF]) +
             SOURCES["b.bin"][101:]})
quiet("a missing file whose last block is short is rebuilt", with_set(delete("b.bin")),
      [A, 'Target: "b.bin" - missing.', C] + POSSIBLE + REVERIFY + [B] + COMPLETE,
      after={"b.bin": SOURCES["b.bin"]})

# Creation skips empty files; a set written packet by packet holds one.
WITH_EMPTY = Forged([(b"e.bin", b""), (b"d.bin", data(4, 300))], 64)
CASES.append(dict(
    name="a missing empty file is created", args=["r", "-q", "set.par2"], code=0,
    setup=lambda root, run: (write(root, "set.par2", WITH_EMPTY.bytes()),
                             write(root, "d.bin", data(4, 300))),
    stdout=text(['Loading "set.par2".', 'Loading "set.par2".', 'Target: "d.bin" - found.',
                 'Target: "e.bin" - missing.'] + POSSIBLE + REVERIFY +
                ['Target: "e.bin" - empty.', "{dir}/e.bin is a perfect match for e.bin"] + COMPLETE),
    after={"e.bin": b""}))

# An empty file listed last owns no block entries: verification and repair never index past the
# end of the block arrays for it.
EMPTY_LAST = Forged([(b"d.bin", data(4, 300)), (b"e.bin", b"")], 64)
for operation, code, tail, after in (
        ("v", 1, ["", "Repair is required.", "Repair is possible."], None),
        ("r", 0, POSSIBLE + REVERIFY + ['Target: "d.bin" - found.'] + COMPLETE,
         {"d.bin": data(4, 300), "d.bin.1": data(4, 299)})):
    CASES.append(dict(
        name="an empty last file, damaged set, " + operation, args=[operation, "-q", "set.par2"],
        code=code,
        setup=lambda root, run: (write(root, "set.par2", EMPTY_LAST.bytes()),
                                 write(root, "d.bin", data(4, 299)), write(root, "e.bin", b"")),
        stdout=text(['Loading "set.par2".', 'Loading "set.par2".',
                     'Target: "d.bin" - damaged. Found 4 of 5 data blocks.',
                     'Target: "e.bin" - empty.', "{dir}/e.bin is a perfect match for e.bin"] + tail),
        after=after))

BIG = {"big.bin": data(5, 20 * 65536), "small.bin": data(6, 300)}
CASES.append(dict(
    name="two passes under a small memory limit",
    setup=with_set(delete("big.bin"), sources=BIG, options=["-s65536", "-c20", "-n1"]),
    args=["r", "-m1", "set.par2"], code=0,
    stdout_re=r"(?s:.*)\n20 recovery blocks will be used to repair\.\n(?s:.*)"
              r"\rWrote 1048560 bytes to disk\n[^\n]*\rWrote 262160 bytes to disk\n"
              r"(?s:.*)\nRepair complete\.\n",
    after={"big.bin": BIG["big.bin"]}))
CASES.append(dict(
    name="a corrupted recovery block: repair failed",
    setup=with_set(delete("b.bin"), lambda root: corrupt_recovery_data(root, "set.vol0+8.par2")),
    args=["r", "-q", "set.par2"], code=5,
    stdout=text(LOAD + [A, 'Target: "b.bin" - missing.', C] + POSSIBLE + REVERIFY +
                # Every rebuilt block mixes the wrong one in, so none is found.
                ['File: "b.bin" - no data found.']),
    stderr="Repair Failed.\n", after={"b.bin": {"size": 5000}}))

# ----------------------------------------------------------------------------------------------
# The purge after a repair: the backups made by this run, then this set's recovery files.

PURGE_PAR = ["", "Purge par files.", 'Remove "set.vol0+8.par2".', 'Remove "set.par2".']
quiet("-p after a repair", with_set(flip("a.bin", 0)),
      ['Target: "a.bin" - damaged. Found 9 of 10 data blocks.', B, C] + POSSIBLE + REVERIFY +
      [A] + COMPLETE + ["", "Purge backup files.", 'Remove "a.bin.1".'] + PURGE_PAR,
      options=["-p"],
      after={"a.bin": SOURCES["a.bin"], "set.par2": None, "set.vol0+8.par2": None})
quiet("-p never deletes a backup that became another file's copy",
      with_set(swap("a.bin", "b.bin")),
      ['Target: "a.bin" - is a match for "b.bin".', 'Target: "b.bin" - is a match for "a.bin".',
       C] + POSSIBLE + COMPLETE + PURGE_PAR, options=["-p"],
      after={"a.bin": SOURCES["a.bin"], "b.bin": SOURCES["b.bin"], "set.par2": None,
             "set.vol0+8.par2": None})
quiet("-p after renames only", with_set(rename("c.bin", "c.moved")),
      [A, B, 'Target: "c.bin" - missing.', 'File: "c.moved" - is a match for "c.bin".'] +
      POSSIBLE + COMPLETE + PURGE_PAR, options=["-p"], args=["c.moved"],
      after={"c.moved": None, "c.bin": b"x", "set.par2": None, "set.vol0+8.par2": None})

# ----------------------------------------------------------------------------------------------
# Failure roads: the run ends with its code and says so; the targets it created are deleted;
# backups and the original data stay.

def file_in_place_of_directory(root):
    os.remove(os.path.join(root, "sub", "d.bin"))
    os.rmdir(os.path.join(root, "sub"))
    write(root, "sub", b"a file, not a directory")


CASES.append(dict(
    name="a target that cannot be created",
    setup=with_set(delete("c.bin"), flip("a.bin", 3), file_in_place_of_directory,
                   sources=dict(SOURCES, **{"sub/d.bin": data(8, 2000)})),
    args=["r", "-q", "-q", "set.par2"], code=6,
    stderr="Could not create {dir}/sub/d.bin: Not a directory\n",
    # The damaged file was moved aside before the failure and stays there, untouched.
    after={"a.bin": None, "a.bin.1": {"any": True}},
    check=lambda root: read(root, "a.bin.1")[3] == SOURCES["a.bin"][3] ^ 0xFF))

# A name longer than the system allows fails the creation of its target, after an earlier
# target of the same run was created: that one is deleted again before the run ends. (A full
# disk cannot be had here without a root-only mount, so this is the creation failure tested.)
LONG = b"L" * 300


def file_id(name, content):
    first = hashlib.md5(content[:16384]).digest()
    return hashlib.md5(first + struct.pack("<Q", len(content)) + name).digest()[::-1]


FIRST = next(n for n in (b"ok%d.bin" % i for i in range(100)) if file_id(n, b"") < file_id(LONG, b""))
CASES.append(dict(
    name="a target that cannot be created after one that was",
    setup=lambda root, run: write(root, "set.par2", Forged([(FIRST, b""), (LONG, b"")], 64).bytes()),
    args=["r", "-q", "-q", "set.par2"], code=6,
    stderr="Could not create {dir}/%s: File name too long\n" % LONG.decode()))

# A hostile set: its names lead up, to the root, through backslashes and control bytes; every
# target is made below the base path, under its sanitised name.
HOSTILE = Forged([(b"../up", data(9, 100)), (b"/abs/x", b""), (b"a\\..\\b", b""),
                  (b"c\x01d", b"")], 128)
CASES.append(dict(
    name="a hostile set creates its targets only below the base path",
    setup=lambda root, run: write(root, "sub/h.par2", HOSTILE.bytes()),
    args=["r", "-q", "sub/h.par2"], code=0,
    stdout=text(['Loading "h.par2".',
                 'Target: "/abs/x" - missing.', 'Target: "a/b" - missing.',
                 'Target: "c01d" - missing.', 'Target: "up" - missing.'] + POSSIBLE +
                REVERIFY +
                ['Target: "/abs/x" - empty.', "{dir}/sub//abs/x is a perfect match for /abs/x",
                 'Target: "a/b" - empty.', "{dir}/sub/a/b is a perfect match for a\\..\\b",
                 'Target: "c01d" - empty.', "{dir}/sub/c01d is a perfect match for c\x01d",
                 'Target: "up" - found.'] + COMPLETE),
    after={"sub/up": data(9, 100), "sub/abs/x": b"", "sub/a/b": b"", "sub/c01d": b""}))

# A set holding "x" and "x.1": the backup of a damaged "x" passes over the name "x.1", which is
# another file's target, so both are rebuilt and the backup is never met.
CLASH = {"x": data(11, 3000), "x.1": data(12, 700)}
DAMAGED_X = CLASH["x"][:5] + bytes([CLASH["x"][5] ^ 0xFF]) + CLASH["x"][6:]
CASES.append(dict(
    name="a backup never takes another file's target name",
    setup=with_set(flip("x", 5), delete("x.1"), sources=CLASH),
    args=["r", "-q", "-q", "set.par2"], code=0,
    after={"x": CLASH["x"], "x.1": CLASH["x.1"], "x.1.1": DAMAGED_X}))

# A dangling link under a missing target's name: nothing is written through it.
CASES.append(dict(
    name="a dangling link under a missing target's name",
    setup=with_set(delete("c.bin"),
                   lambda root: os.symlink(os.path.join(root, "elsewhere"), os.path.join(root, "c.bin"))),
    args=["r", "-q", "-q", "set.par2"], code=6,
    stderr="Will not overwrite {dir}/c.bin: it exists and was not verified as this target.\n"))

# Only regular files are read: a FIFO under a missing target's name is neither opened (which
# would wait for a writer) nor replaced.
CASES.append(dict(
    name="a FIFO under a missing target's name",
    setup=with_set(delete("c.bin"), lambda root: os.mkfifo(os.path.join(root, "c.bin"))),
    args=["r", "-q", "-q", "set.par2"], code=6, timeout=20,
    stderr="Will not overwrite {dir}/c.bin: it exists and was not verified as this target.\n"))

# A symbolic link below the base path that leads outside it: nothing is created, renamed or
# written through it. Links that stay below the base path are followed.
LINKED = Forged([(b"lnk/x", data(13, 300)), (b"y", data(14, 200))], 512)


def linked(target, outside=None):
    def setup(root, run):
        write(root, "base/set.par2", LINKED.bytes())
        write(root, "base/y", data(14, 200))
        os.makedirs(os.path.join(root, "outside"))
        os.makedirs(os.path.join(root, "base", "sub"))
        if outside is not None:
            write(root, "outside/x", outside)
        os.symlink(target, os.path.join(root, "base", "lnk"))
    return setup


ESCAPE = "Will not write {dir}/base/lnk/x: a symbolic link leads it outside the base path.\n"
CASES.append(dict(
    name="a missing target behind a link that leads outside the base path",
    setup=linked("../outside"), args=["r", "-q", "-q", "base/set.par2"], code=6, stderr=ESCAPE))
CASES.append(dict(
    name="a damaged target behind a link that leads outside the base path",
    setup=linked("../outside", outside=data(13, 300)[:299]), args=["r", "-q", "-q", "base/set.par2"],
    code=6, stderr=ESCAPE))
CASES.append(dict(
    name="a missing target behind a link that stays below the base path",
    setup=linked("sub"), args=["r", "-q", "-q", "base/set.par2"], code=0,
    after={"base/sub/x": data(13, 300)}))

# Stored names with empty and "." components: those components are dropped, so the directories
# are made once and the files are repaired.
DOTTED = Forged([(b"sub//x", data(15, 300)), (b"dir/./y", b"")], 512)
CASES.append(dict(
    name="stored names with empty and '.' components are repaired",
    setup=lambda root, run: write(root, "set.par2", DOTTED.bytes()),
    args=["r", "-q", "set.par2"], code=0,
    stdout=text(['Loading "set.par2".', 'Loading "set.par2".', 'Target: "dir/y" - missing.',
                 'Target: "sub/x" - missing.'] + POSSIBLE + REVERIFY +
                ['Target: "dir/y" - empty.', "{dir}/dir/y is a perfect match for dir/./y",
                 'Target: "sub/x" - found.'] + COMPLETE),
    after={"sub/x": data(15, 300), "dir/y": b""}))

# A file of zeros at block size 4, every block one key: found one to three bytes late after each
# damaged byte, and rebuilt from the two blocks not found.
ZEROS = {"z.bin": bytes(4000)}
ZEROS_DAMAGED = bytes(0xFF if i in (10, 2001, 3999) else 0 for i in range(4000))
quiet("a file of zeros at block size 4",
      with_set(flip("z.bin", 10), flip("z.bin", 2001), flip("z.bin", 3999), sources=ZEROS,
               options=["-s4", "-c8", "-n1"]),
      ['Target: "z.bin" - damaged. Found 998 of 1000 data blocks.'] + POSSIBLE + REVERIFY +
      ['Target: "z.bin" - found.'] + COMPLETE, after={"z.bin": ZEROS["z.bin"], "z.bin.1": ZEROS_DAMAGED})
