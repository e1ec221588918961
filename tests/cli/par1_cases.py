"""Verify and repair against PAR1 sets: the loading of the volumes, verification of targets and
extra files, the summary and its exit codes, the repair (renames, created files, the rebuild in
one or several passes, re-verification), the purge, and hostile volumes. Every volume is made by
par1writer from the volume layout; repaired files are compared byte for byte with the originals.
"""

import os
import random
import struct

import par1writer as w
from par1expect import (CORRECT, MIB, SCANNING_EXTRA, VERIFYING, AnyOrder, expect, found,
                        loading, matrix, missing, no_data, rebuild, removed, repair, summary,
                        volumes)
from texts import PAR1_NO_FILE_LIST

CASES = []


def data(size, seed):
    return random.Random(seed).randbytes(size)


A, B, C = data(5000, 1), data(3, 2), data(20000, 3)
FILES = [("a.dat", A), ("b.dat", B), ("c.dat", C)]
SET = w.set_files("set", FILES, [0, 1, 2, 3])
ALL_FOUND = found("a.dat", 5000) + found("b.dat", 3) + found("c.dat", 20000)
ALL_VOLUMES = [loading("set.par"), volumes("set", [1, 2, 3])]


def tree(base=SET, drop=(), files=None):
    """A copy of a file tree without the names in drop, with files (name: content) added."""
    out = {k: v for k, v in base.items() if k not in drop}
    out.update(files or {})
    return out


def case(name, args, code, files, parts, stderr="", **extra):
    c = {"name": name, "args": args, "code": code, "files": files, "stderr": stderr}
    c.update(expect(*parts))
    c.update(extra)
    CASES.append(c)


def changed(content, position=0):
    return content[:position] + bytes([content[position] ^ 0xFF]) + content[position + 1:]


# ----------------------------------------------------------------------------------------------
# Verification

case("verify intact", ["v", "set.par"], 0, SET, ALL_VOLUMES + [VERIFYING, ALL_FOUND, CORRECT])

case("verify intact at -q", ["v", "-q", "set.par"], 0, SET,
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      found("a.dat", 0, True), found("b.dat", 0, True), found("c.dat", 0, True), CORRECT])

case("verify intact at -q -q prints nothing", ["v", "-q", "-q", "set.par"], 0, SET, [])

case("verify named by a recovery volume", ["v", "set.p02"], 0, SET,
     [loading("set.p02", 1), AnyOrder([loading("set.par"), loading("set.p01", 0),
                                       loading("set.p03", 2)]), VERIFYING, ALL_FOUND, CORRECT])

case("verify damaged", ["v", "set.par"], 1, tree(files={"b.dat": changed(B)}),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), no_data("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, damaged=1, available=3)])

case("verify damaged past the first 16 KiB", ["v", "set.par"], 1,
     tree(files={"c.dat": changed(C, 19000)}),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), found("b.dat", 3), no_data("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, damaged=1, available=3)])

case("verify missing", ["v", "set.par"], 1, tree(drop=["b.dat"]),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, missing=1, available=3)])

case("verify an empty target", ["v", "set.par"], 1, tree(files={"b.dat": b""}),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), 'Target: "b.dat" - empty.\n',
                    found("c.dat", 20000), SCANNING_EXTRA, summary(ok=2, damaged=1, available=3)])

# A listed file of size 0 is found when its target is empty, and rebuilt as an empty file when
# it is missing; an empty target still counts as damaged when the list gives it a larger size.
WITH_EMPTY = w.set_files("set", FILES + [("e.dat", b"")], [0, 1, 2])
EMPTY_FOUND = 'Target: "e.dat" - empty.\nTarget: "e.dat" - found.\n'
case("verify a listed empty file", ["v", "set.par"], 0, WITH_EMPTY,
     [loading("set.par"), volumes("set", [1, 2]), VERIFYING, ALL_FOUND, EMPTY_FOUND, CORRECT])

case("repair a missing listed empty file", ["r", "set.par"], 0, tree(WITH_EMPTY, drop=["e.dat"]),
     [loading("set.par"), volumes("set", [1, 2]), VERIFYING, ALL_FOUND, missing("e.dat"),
      SCANNING_EXTRA, summary(ok=3, missing=1, available=2), "\n", matrix(1), "\n",
      rebuild(20000, 4, [0]), "\nVerifying repaired files:\n\n", EMPTY_FOUND,
      "\nRepair complete.\n"],
     after={"e.dat": b""})

MISNAMED = tree(drop=["b.dat"], files={"a.dat": B})
MISNAMED_VERIFY = [VERIFYING, 'Target: "a.dat" - is a match for "b.dat".\n', missing("b.dat"),
                   found("c.dat", 20000), SCANNING_EXTRA]

case("verify a target holding another file's data", ["v", "set.par"], 1, MISNAMED,
     ALL_VOLUMES + MISNAMED_VERIFY + [summary(ok=1, wrong=1, damaged=1, available=3)])

EXTRA = tree(drop=["b.dat"], files={"extra/b.copy": B, "extra/other": b"nothing here"})
EXTRA_VERIFY = [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                SCANNING_EXTRA, 'File: "other" - no data found.\n',
                'File: "b.copy" - is a match for "b.dat".\n']

EXTRA_ARGS = ["set.par", "extra/other", "extra/b.copy"]
case("verify a misnamed copy among the extra files", ["v"] + EXTRA_ARGS, 1, EXTRA,
     ALL_VOLUMES + EXTRA_VERIFY + [summary(ok=2, wrong=1, available=3)])

case("verify a misnamed copy at -q", ["v", "-q"] + EXTRA_ARGS, 1, EXTRA,
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      found("a.dat", 0, True), missing("b.dat"), found("c.dat", 0, True),
      'File: "other" - no data found.\n', 'File: "b.copy" - is a match for "b.dat".\n',
      summary(ok=2, wrong=1, available=3, quiet=True)])

case("a target named again as an extra file is scanned once", ["v", "set.par", "a.dat"], 1,
     tree(drop=["b.dat"]),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, missing=1, available=3)])

case("volume-like names among the extra files are data", ["v", "set.par", "b.part", "set.par2"],
     1, tree(drop=["b.dat"], files={"b.part": B, "set.par2": b"par2?"}),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, 'File: "b.part" - is a match for "b.dat".\n',
                    'File: "set.par2" - no data found.\n', summary(ok=2, wrong=1, available=3)])

FEW = {k: v for k, v in SET.items() if k not in ("a.dat", "b.dat", "set.p02", "set.p03")}
for op, label in [("v", "verify"), ("r", "repair")]:
    case(label + " with too few volumes", [op, "set.par"], 2, FEW,
         [loading("set.par"), loading("set.p01", 0), VERIFYING, missing("a.dat"), missing("b.dat"),
          found("c.dat", 20000), SCANNING_EXTRA, summary(ok=1, missing=2, available=1)])

# The set's other volumes: the same base name and a three-character volume extension.
PATTERN = {name.replace("set.", "my.set."): content
           for name, content in w.set_files("set", FILES, [0, 1]).items()}
PATTERN.update({"my.set.pa1": SET["set.p02"], "my.set.p2": SET["set.p02"],
                "my.set.P03": SET["set.p03"], "other.p02": SET["set.p02"],
                "my.set.PAR": SET["set.par"]})
case("the name pattern finds only volume extensions", ["v", "my.set.p01"], 0, PATTERN,
     [loading("my.set.p01", 0), AnyOrder([loading("my.set.par"), loading("my.set.P03", 2),
                                          loading("my.set.PAR")]),
      VERIFYING, ALL_FOUND, CORRECT])

# ----------------------------------------------------------------------------------------------
# Repair

case("repair a missing file", ["r", "set.par"], 0, tree(drop=["b.dat"]),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, missing=1, available=3),
                    repair(20000, 3, [("b.dat", 3)])],
     after={"b.dat": B})

case("repair at -q", ["r", "-q", "set.par"], 0, tree(drop=["b.dat"]),
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      found("a.dat", 0, True), missing("b.dat"), found("c.dat", 0, True),
      summary(ok=2, missing=1, available=3, quiet=True),
      repair(20000, 3, [("b.dat", 3)], quiet=True)],
     after={"b.dat": B})

case("repair a damaged file keeps the damaged one as a backup", ["r", "set.par"], 0,
     tree(files={"c.dat": changed(C, 100)}),
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), found("b.dat", 3), no_data("c.dat"),
                    SCANNING_EXTRA, summary(ok=2, damaged=1, available=3),
                    repair(20000, 3, [("c.dat", 20000)])],
     after={"c.dat": C, "c.dat.1": changed(C, 100)})

# Three files to rebuild from volumes 2, 4, 5, 7 and 9: the three lowest are used. Volumes 7
# and 9 carry garbage under a sound header hash, so a repair that read them would fail.
FIVE = [("f%d" % i, data(40 + 13 * i, 10 + i)) for i in range(5)]
CHOSEN = w.set_files("set", FIVE, [0, 2, 4, 5])
for number in (7, 9):
    sound = w.make_set(FIVE, [number])[number]
    CHOSEN[w.volume_name("set", number)] = w.rehash(sound[:-40] + bytes(40))
for name in ("f0", "f2", "f3"):
    del CHOSEN[name]
case("repair three files from the lowest of five volumes", ["r", "set.par"], 0, CHOSEN,
     [loading("set.par"), volumes("set", [2, 4, 5, 7, 9]), VERIFYING, missing("f0"),
      found("f1", 53), missing("f2"), missing("f3"), found("f4", 92), SCANNING_EXTRA,
      summary(ok=2, missing=3, available=5),
      repair(92, 5, [("f0", 40), ("f2", 66), ("f3", 79)])],
     after={name: content for name, content in FIVE})

# Short files count as padded with zeros, and receive only their own bytes.
SIZES = [("ten", data(10, 20)), ("three", data(3, 21)), ("seven", data(7, 22))]
case("repair files of different sizes", ["r", "set.par"], 0,
     tree(w.set_files("set", SIZES, [0, 1, 2]), drop=["ten", "three"]),
     [loading("set.par"), volumes("set", [1, 2]), VERIFYING, missing("ten"), missing("three"),
      found("seven", 7), SCANNING_EXTRA, summary(ok=1, missing=2, available=2),
      repair(10, 3, [("ten", 10), ("three", 3)])],
     after={"ten": SIZES[0][1], "three": SIZES[1][1]})

# -m1 with two files of 700000 bytes to rebuild: two passes of 524288 and 175712 bytes.
BIG = [("x", data(700000, 30)), ("y", data(700000, 31)), ("z", data(1000, 32))]
case("a memory limit that forces several passes", ["r", "-m1", "set.par"], 0,
     {k: v for k, v in w.set_files("set", BIG, [0, 1, 2]).items() if k not in ("x", "y")},
     [loading("set.par"), volumes("set", [1, 2]), VERIFYING, missing("x"), missing("y"),
      found("z", 1000), SCANNING_EXTRA, summary(ok=1, missing=2, available=2),
      repair(700000, 3, [("x", 700000), ("y", 700000)], memory=MIB)],
     after={"x": BIG[0][1], "y": BIG[1][1]})

case("repair by renaming a misnamed extra file", ["r"] + EXTRA_ARGS, 0, EXTRA,
     ALL_VOLUMES + EXTRA_VERIFY + [summary(ok=2, wrong=1, available=3), "\n\nRepair complete.\n"],
     after={"extra/b.copy": None, "b.dat": B})

# a.dat holds b.dat's data: it is moved to a.dat.1, renamed to b.dat, and a.dat is rebuilt; the
# purge then removes the volumes and no data file.
case("repair a target holding another file's data, with -p", ["r", "-p", "set.par"], 0, MISNAMED,
     ALL_VOLUMES + MISNAMED_VERIFY + [summary(ok=1, wrong=1, damaged=1, available=3),
                                      repair(20000, 3, [("a.dat", 5000)]), "\nPurge par files.\n",
                                      removed(["set.par"]),
                                      AnyOrder(removed(["set.p%02d" % n]) for n in (1, 2, 3))],
     after={"a.dat": A, "b.dat": B, "set.par": None, "set.p01": None, "set.p02": None,
            "set.p03": None})

case("repair two files holding each other's data", ["r", "-q", "set.par"], 0,
     tree(files={"a.dat": C, "c.dat": A}),
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      'Target: "a.dat" - is a match for "c.dat".\n', found("b.dat", 0, True),
      'Target: "c.dat" - is a match for "a.dat".\n', summary(ok=1, wrong=2, available=3, quiet=True),
      "\n\nRepair complete.\n"],
     after={"a.dat": A, "c.dat": C})

# A backup name that is another protected file's name is moved on, so neither the rebuild of that
# file nor the backup is lost.
BACKUP = [("a", data(50, 40)), ("a.1", data(60, 41))]
case("a backup name that is another target", ["r", "-q", "set.par"], 0,
     {**{k: v for k, v in w.set_files("set", BACKUP, [0, 1, 2]).items() if k != "a.1"},
      "a": b"damaged"},
     [loading("set.par", quiet=True), volumes("set", [1, 2], quiet=True),
      'File: "a" - no data found.\n', missing("a.1"),
      summary(missing=1, damaged=1, available=2, quiet=True),
      repair(60, 2, [("a", 50), ("a.1", 60)], quiet=True)],
     after={"a": BACKUP[0][1], "a.1": BACKUP[1][1], "a.1.1": b"damaged"})

def corrupt_data(volume):
    """The volume with the first byte of its recovery data changed, under a sound hash."""
    offset = struct.unpack_from("<Q", volume, 80)[0]
    return w.rehash(changed(volume, offset))


BROKEN = tree(drop=["b.dat"], files={"set.p01": corrupt_data(SET["set.p01"])})
case("a corrupted recovery volume fails the repair, and -p purges nothing", ["r", "-p", "set.par"],
     5, BROKEN,
     ALL_VOLUMES + [VERIFYING, found("a.dat", 5000), missing("b.dat"), found("c.dat", 20000),
                    SCANNING_EXTRA, summary(ok=2, missing=1, available=3), "\n", matrix(1), "\n",
                    rebuild(20000, 3, [3]), "\nVerifying repaired files:\n\n",
                    no_data("b.dat")],
     stderr="Repair Failed.\n",
     after={"b.dat": {"size": 3}})

# 257 files: file 0 and file 256 share the base 1, so rebuilding both is a singular system.
MANY = [("f%03d" % i, data(1 + i % 3, 100 + i)) for i in range(257)]
MANY_SET = w.set_files("set", MANY, [0, 1, 2])


def many_verify(gone):
    return [loading("set.par", quiet=True), volumes("set", [1, 2], quiet=True)] + [
        missing(n) if n in gone else found(n, 0, True) for n, _ in MANY]


case("more than 255 files: a singular system deletes the created files",
     ["r", "-q", "set.par"], 6, {k: v for k, v in MANY_SET.items() if k not in ("f000", "f256")},
     many_verify({"f000", "f256"}) +
     [summary(ok=255, missing=2, available=2, quiet=True), "\n"],
     stderr="Reed Solomon matrix cannot be solved.\n")

case("more than 255 files: file 255 has the base 0", ["r", "-q", "set.par"], 0,
     {k: v for k, v in MANY_SET.items() if k != "f255"},
     many_verify({"f255"}) +
     [summary(ok=256, missing=1, available=2, quiet=True),
      repair(3, 257, [("f255", 1)], quiet=True)],
     after={"f255": MANY[255][1]})

LONGNAME = "n" * 300
CREATE = w.set_files("set", [("a.dat", A), (LONGNAME, B), ("c.dat", C)], [0, 1, 2, 3])
del CREATE["a.dat"], CREATE[LONGNAME]
case("a target that cannot be created first deletes the ones created before",
     ["r", "-q", "set.par"], 6, CREATE,
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True), missing("a.dat"),
      missing(LONGNAME), found("c.dat", 0, True),
      summary(ok=1, missing=2, available=3, quiet=True), "\n"],
     stderr="Could not create ./%s: File name too long\n" % LONGNAME)

# Something under a target's name that could not be opened as that target (here a dangling link)
# is never replaced: neither by a created file written through it nor by a misnamed copy renamed
# over it. The run stops and says so.
LINKED = tree(drop=["b.dat"], files={"b.dat": {"symlink": "elsewhere"}})
NOT_OVERWRITTEN = "Will not overwrite ./b.dat: it exists and was not verified as this target.\n"
case("a dangling link under a missing target's name is not written through",
     ["r", "-q", "-q", "set.par"], 6, LINKED, [], stderr=NOT_OVERWRITTEN)

case("a dangling link under a target's name is not replaced by a misnamed copy",
     ["r", "-q", "-q", "set.par", "extra/b.copy"], 6,
     tree(LINKED, files={"extra/b.copy": B}), [], stderr=NOT_OVERWRITTEN)

# Only regular files are read: a FIFO under a target's name is neither opened (which would wait
# for a writer) nor replaced.
MAKE_FIFO = {"setup": lambda root, run: os.mkfifo(os.path.join(root, "b.dat")), "timeout": 20}
case("verify: a FIFO under a target's name is not opened", ["v", "-q", "set.par"], 1,
     tree(drop=["b.dat"]),
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      found("a.dat", 0, True), missing("b.dat"), found("c.dat", 0, True),
      summary(ok=2, missing=1, available=3, quiet=True)], **MAKE_FIFO)
case("repair: a FIFO under a target's name is not replaced", ["r", "-q", "-q", "set.par"], 6,
     tree(drop=["b.dat"]), [], stderr=NOT_OVERWRITTEN, **MAKE_FIFO)

# Only the last component of a stored name is kept: a link named in its directories, leading
# outside the set's directory, is never passed through.
case("a link named in a stored name's directories is not followed", ["r", "-q", "-q", "base/set"],
     0, dict({"base/" + w.volume_name("set", n): v
              for n, v in w.make_set([("lnk/a.dat", A)], [0, 1]).items()},
             **{"outside": {"dir": True}, "base/lnk": {"symlink": "../outside"}}),
     [], after={"base/a.dat": A})

DUPLICATE = {"set.par": w.volume([w.entry("x.dat", A), w.entry("x.dat", B)]), "x.dat": A}
case("a file listed twice", ["v", "set.par"], 6, DUPLICATE,
     [loading("set.par"), VERIFYING, found("x.dat", 5000)],
     stderr="Source file ./x.dat is a duplicate.\n")

# A volume named on the command line is held by its absolute name; a protected file of the same
# name (relative to the set's directory) is still the same file, and a duplicate.
VOLUME_NAMED = w.set_files("set", [("x.p01", A), ("b.dat", B)], [0, 1])
VOLUME_NAMED["x.p01"] = VOLUME_NAMED.pop("set.p01")
case("a volume named as an extra file that bears a target's name", ["v", "-q", "set.par", "x.p01"],
     6, VOLUME_NAMED, [loading("set.par", quiet=True), loading("x.p01", quiet=True),
                       found("b.dat", 0, True)],
     stderr="Source file ./x.p01 is a duplicate.\n")

# ----------------------------------------------------------------------------------------------
# Purge

case("-p after a clean verify", ["v", "-p", "set.par"], 0, SET,
     ALL_VOLUMES + [VERIFYING, ALL_FOUND, CORRECT, "\nPurge par files.\n", removed(["set.par"]),
                    AnyOrder(removed(["set.p%02d" % n]) for n in (1, 2, 3))],
     after={"set.par": None, "set.p01": None, "set.p02": None, "set.p03": None})

case("-p after a repair removes the backup and the volumes", ["r", "-q", "-p", "set.par"], 0,
     tree(files={"b.dat": b"bad"}),
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3], quiet=True),
      found("a.dat", 0, True), no_data("b.dat", quiet=True), found("c.dat", 0, True),
      summary(ok=2, damaged=1, available=3, quiet=True),
      repair(20000, 3, [("b.dat", 3)], quiet=True), "\nPurge backup files.\n",
      removed(["b.dat.1"]), "\nPurge par files.\n", removed(["set.par"]),
      AnyOrder(removed(["set.p%02d" % n]) for n in (1, 2, 3))],
     after={"b.dat": B, "set.par": None, "set.p01": None, "set.p02": None, "set.p03": None})

# set.p04 shares the base name but lists other files; extra/set.p05 is named only as an extra
# file. Both stay.
OTHER_SET = w.make_set([("other", b"other data")], [4])[4]
FOREIGN = tree(files={"set.p04": OTHER_SET, "extra/set.p05": w.make_set(FILES, [5])[5]})
case("-p keeps volumes of another set and volumes named only as extra files",
     ["v", "-q", "-p", "set.par", "extra/set.p05"], 0, FOREIGN,
     [loading("set.par", quiet=True), volumes("set", [1, 2, 3, 4], quiet=True),
      loading("set.p05", quiet=True), found("a.dat", 0, True), found("b.dat", 0, True),
      found("c.dat", 0, True), CORRECT, "\nPurge par files.\n", removed(["set.par"]),
      AnyOrder(removed(["set.p%02d" % n]) for n in (1, 2, 3))],
     after={"set.par": None, "set.p01": None, "set.p02": None, "set.p03": None})

# ----------------------------------------------------------------------------------------------
# Volumes that give no file list, and hostile volumes

for label, files in [
        ("a named file that is no volume", {"set.par": data(100, 50)}),
        ("a named file of 95 bytes", {"set.par": w.volume([w.entry("a.dat", A)])[:95]}),
]:
    case(label + " gives no file list, and -p deletes nothing", ["v", "-p", "set.par"], 4,
         dict(files, **{"a.dat": A}), [loading("set.par")],
         stderr=PAR1_NO_FILE_LIST)

ENTRY = w.entry("a.dat", A)
HUGE = 2 ** 64 - 1
for label, volume in [
        ("an entry count of 2^64-1", w.volume([ENTRY], count=HUGE)),
        ("a list offset of 2^64-1", w.volume([ENTRY], listoffset=HUGE)),
        ("a list size of 2^64-1", w.volume([ENTRY], listsize=HUGE)),
        ("a data size of 2^64-1", w.volume([ENTRY], 1, A, datasize=HUGE)),
        ("a data offset of 2^64-1", w.volume([ENTRY], 1, A, dataoffset=HUGE)),
        ("an entry size of 2^64-1",
         w.volume([struct.pack("<Q", HUGE) + ENTRY[8:]])),
        ("data overlapping the list", w.volume([ENTRY], 1, A, dataoffset=100)),
]:
    case("hostile: " + label, ["r", "set.p01"], 4, {"set.p01": volume, "a.dat": A},
         [loading("set.p01")], stderr=PAR1_NO_FILE_LIST)

# A listed size of 2^63 makes every recovery block that long: no volume can hold one, and
# nothing is allocated for it.
case("hostile: a listed file of 2^63 bytes", ["r", "-q", "set.p01"], 2,
     {"set.p01": w.volume([ENTRY, w.entry("huge", size=2 ** 63)], 1, A)},
     [loading("set.p01", quiet=True), missing("a.dat"), missing("huge"),
      summary(missing=2, available=0, quiet=True)])

# Stored names lose their directories: a climbing name is rebuilt inside the set's directory.
CLIMB = [("..\\..\\evil.dat", B), ("sub/dir/plain.dat", A)]
case("hostile: directories in stored names", ["r", "-q", "set.par"], 0,
     {k: v for k, v in w.set_files("set", CLIMB, [0, 1, 2]).items() if k.startswith("set.")},
     [loading("set.par", quiet=True), volumes("set", [1, 2], quiet=True), missing("evil.dat"),
      missing("plain.dat"), summary(missing=2, available=2, quiet=True),
      repair(5000, 2, [("evil.dat", 3), ("plain.dat", 5000)], quiet=True)],
     after={"evil.dat": B, "plain.dat": A})
