"""Randomised PAR2 round trips for the end-to-end runner: create, damage, verify, repair, verify.

A case is planned from its seed alone (plan()), so that its name, which carries the seed and the
parameters, is enough to replay it: the file names and sizes, the creation options, the damage
with every offset and length, and the options of the verify and repair runs. The planner works
out from the block layout how many data blocks the damage leaves nowhere to be found, and keeps
that number within the recovery blocks that survive (or, for the cases that must fail, above it).

The bytes are made only when the case runs (in its setup), from a second seed: source contents
never hold a zero byte, so that a window that runs past the end of a file (whose missing bytes
count as zeros) can never look like a block by chance, and every block is unique.

How many blocks a damage loses, given block size B and a file of n blocks whose last one has L
bytes (short when L < B); a scan finds a block wherever its bytes lie whole, at any offset, with
these exceptions that the planner counts:
- flipped bytes lose the blocks that hold them; a cut at t loses every block from t // B on;
- bytes appended after a short last block hide it (a window there is no longer short), unless the
  block before it was found just in front of it (the scan then tests the expected next block
  against its own length): so the last block is lost when n is 1 or block n - 2 is lost;
- bytes put in at offset o lose only the block that o splits (none at a block boundary), and
  bytes taken out lose the blocks that held them: the blocks behind are found where they moved;
- a deleted file loses all its blocks; a renamed copy, or two swapped files, lose none;
- blocks copied into another file are found there (only whole-length blocks are copied, since a
  short block is found only at the end of a file or right behind the block before it); the
  blocks of the file they overwrite are lost. A whole file is never copied over a whole other
  target, which would make that target a complete copy of it, found before the original;
- a lost volume loses its recovery blocks, one damaged byte in a recovery packet (header or data)
  loses that packet's block, and one in the index file loses nothing while volumes hold the
  critical packets too.
At the normal noise level the verify summary must give exactly the data blocks and recovery
blocks that this count leaves (the data blocks only for blocks of at least 16 bytes, since
smaller ones can turn up by chance in random bytes).

Then the repair must end with 0, the source files must equal the originals, every damaged target
must have moved aside to its first free name "name.N" holding the bytes it held before the
repair (unless that damaged target was a complete copy of another source file, which is renamed
into place instead; and when that first free name is another source file's, x.1 beside x, any
other new name that begins with "name." will do), complete copies given as extra files are
renamed into place, nothing else in the scratch directory may change (with -p the backups and
the set's recovery files go too), and a verify run afterwards exits 0. When the damage exceeds
the recovery blocks, verify and repair exit 2 and nothing changes.

The repair counts among the set's recovery files (which -p deletes) the file named on the command
line and the files named base.X.par2, so the index file stays when a volume is named; a source
file named like them is not one of them. The recovery files lie beside the source files or, now
and then, in a directory of their own, with -B naming the source directory. Files named like the
source files lie in the scratch directory (the working directory of most runs), outside the set,
and must stay as they are; so must a file that already has a backup's first name (the backup
then takes the next number).

Runs that end with 0, 1 or 2 must leave standard error empty (a summary that says repair is
impossible goes to standard output, and the repair run must print "Repair is not possible."
there unless silenced); a run that ends with any other code must say something on standard
error.
"""

import hashlib
import os
import random
import re
import shutil
import struct

from par2sets import read, write

SET = "set"

NAMES = [
    "alpha.bin", "beta.dat", "gamma", "delta.tar.gz", "sub/epsilon.txt", "sub/deep/zeta.iso",
    "Eta Theta.mkv", "donn\u00e9es.csv", "iota-1.part", "kappa.7z", "lambda.img", "mu",
]
BASES = ["base", "my.archive.tar", "Set 1", "recovery", "pack.vol"]

NOISE = {"": [], "q": ["-q"], "qq": ["-q", "-q"], "v": ["-v"]}

# Bounds that keep a case small: source blocks, recovery blocks, bytes of all source files.
MAX_BLOCKS = 2500
MAX_RECOVERY = 60
MAX_BYTES = 400000


# ----------------------------------------------------------------------------------------------
# Layout arithmetic of the creator: block size, recovery blocks, recovery volumes.


def ceil_div(a, b):
    return -(-a // b)


def size_for_block_count(sizes, count):
    """Block size and block count that a block count option (or the default 2000) gives."""
    files = len(sizes)
    if count == files:
        return ceil_div(max(sizes), 4) * 4, count
    units = [ceil_div(s, 4) for s in sizes]
    total = sum(units)
    if total < count:
        return 4, total

    def blocks(s):
        return sum(ceil_div(u, s) for u in units)

    lower, upper = total // count, ceil_div(total, count - files)
    while True:
        mid = (lower + upper) // 2
        n = blocks(mid)
        if n <= count:
            if lower == mid:
                return 4 * mid, n
            upper = mid
        else:
            lower = mid + 1
            if upper <= lower:
                return 4 * lower, blocks(lower)


def recovery_count(sourceblocks, recopt):
    kind, value = recopt
    if kind == "c":
        return value
    percent = 5 if kind == "default" else value
    if percent == 0:
        return 0
    return max(1, (sourceblocks * percent + 50) // 100)


def volume_layout(base, count, scheme, filecount, blocksize, largest, first):
    """[(name, first exponent, block count)] of the recovery volumes, in order."""
    if count == 0:
        return []
    if scheme in ("variable", "uniform"):
        nvol = filecount or count.bit_length()
    else:
        per = ceil_div(largest, blocksize)
        k = count // per
        nvol = k - 1 if k else 0
        nvol += (count - per * nvol).bit_length()
    counts = [0] * nvol
    firsts = [0] * nvol
    exponent = first
    if scheme == "variable":
        capacity = (1 << nvol) - 1 if nvol < 32 else float("inf")
        g = 1
        while count > capacity:
            g, capacity = g * 2, capacity * 2
        left = count
        for i in range(nvol):
            counts[i] = min(left, g << i)
            firsts[i] = exponent
            exponent += counts[i]
            left -= counts[i]
    elif scheme == "limited":
        rest, n, i = count, nvol, nvol - 1
        while rest >= 2 * per and n > 0:
            counts[i], firsts[i] = per, first + rest - per
            rest, n, i = rest - per, n - 1, i - 1
        left = rest
        for i in range(n):
            counts[i] = min(left, 1 << i)
            firsts[i] = exponent
            exponent += counts[i]
            left -= counts[i]
    else:
        q, r = divmod(count, nvol)
        for i in range(nvol):
            counts[i] = q + 1 if i < r else q
            firsts[i] = exponent
            exponent += counts[i]
    b = len(str(max(firsts + [exponent])))
    a = len(str(max(counts)))
    return [("%s.vol%0*d+%0*d.par2" % (base, b, f, a, c), f, c) for f, c in zip(firsts, counts)]


class Layout:
    """The blocks of one source file: block j covers [j * B, j * B + length(j))."""

    def __init__(self, size, blocksize):
        self.size = size
        self.B = blocksize
        self.n = ceil_div(size, blocksize)
        self.last = size - (self.n - 1) * blocksize

    def length(self, j):
        return self.last if j == self.n - 1 else self.B

    def full(self, j):
        return self.length(j) == self.B

    def at(self, offset):
        return offset // self.B

    def overlapping(self, start, end):
        return set(range(start // self.B, min(self.n, ceil_div(end, self.B))))


# ----------------------------------------------------------------------------------------------
# Planning a case from its seed.


def pick_sizes(rng, nfiles, blocksize):
    """File sizes; with a given block size, some exact multiples of it and some 1 off."""
    budget = rng.choice([20000, 60000, 150000, 300000])
    sizes = []
    for _ in range(nfiles):
        share = max(1, budget // nfiles)
        kind = rng.choice(["tiny", "random", "random", "exact", "minus", "plus"]
                          if blocksize else ["tiny", "random", "random", "random"])
        if kind == "tiny":
            size = rng.randint(1, 12)
        elif kind == "random":
            size = rng.randint(1, share)
        else:
            k = rng.randint(1, max(1, min(40, share // blocksize)))
            size = k * blocksize + {"exact": 0, "minus": -1, "plus": 1}[kind]
        sizes.append(max(1, size))
    return sizes


def pick_block_option(rng, nfiles):
    """("s", size) or ("b", count) or ("default", 2000), chosen before the sizes for -s."""
    r = rng.random()
    if r < 0.55:
        return ("s", 4 * rng.choice([1, 2, 3, 16, 64, 100, 128, 250, 256, 257, 1000, 1024, 2047,
                                     4096, 8192, 16384]))
    if r < 0.9:
        return ("b", rng.choice([nfiles, nfiles + 1, rng.randint(nfiles, 64),
                                 rng.randint(nfiles, 600)]))
    return ("default", 2000)


def plan(index, seed, purpose="any"):
    """Everything about one case, drawn from its seed. purpose: "any", "fail" or a damage kind
    that the case must hold."""
    rng = random.Random(seed)
    # "failpurge": a case that must fail, run with -p.
    forced_purge = purpose == "failpurge"
    for _ in range(200):
        case = try_plan(rng, index, seed, "fail" if forced_purge else purpose)
        if case is not None:
            if forced_purge:
                case["purge"] = True
                case["label"] = purpose
            return case
    raise RuntimeError("no plan for seed %d" % seed)


def try_plan(rng, index, seed, purpose):
    p = {"index": index, "seed": seed, "purpose": purpose}
    nfiles = rng.randint(2 if purpose in ("swap", "scatter-target", "twins", "clash",
                                         "clash2") else 1, 6)
    names = rng.sample(NAMES, nfiles)
    if purpose in ("clash", "clash2"):
        # Two source files x and x.1: the first free backup name of x is the other's name.
        names[1] = names[0] + ".1"
    blockopt = pick_block_option(rng, nfiles)
    sizes = pick_sizes(rng, nfiles, blockopt[1] if blockopt[0] == "s" else 0)
    if purpose == "chunked":
        # More missing data than the smallest memory limit (1 MiB) holds, so that creation and
        # repair both work in several passes over parts of the blocks.
        blockopt = ("s", 32768)
        sizes[0] = 36 * 32768 + rng.randint(1, 32767)
        sizes[1:] = [rng.randint(1, 5000) for _ in sizes[1:]]
    if purpose == "twins":
        # The second file holds the same bytes as the first: every block of one has an equal
        # block in the other.
        sizes[1] = sizes[0]
    if sum(sizes) > (1300000 if purpose == "chunked" else MAX_BYTES):
        return None
    if blockopt[0] == "s":
        B = blockopt[1]
        sourceblocks = sum(ceil_div(s, B) for s in sizes)
    else:
        B, sourceblocks = size_for_block_count(sizes, blockopt[1])
    if sourceblocks > MAX_BLOCKS:
        return None
    layouts = {n: Layout(s, B) for n, s in zip(names, sizes)}

    # Recovery blocks.
    r = rng.random()
    if purpose == "fail":
        recopt = ("c", rng.randint(0, min(30, sourceblocks - 1)))
    elif r < 0.5:
        recopt = ("c", rng.choice([1, 2, 3, rng.randint(1, 40)]))
    elif r < 0.9:
        recopt = ("r", rng.choice([1, 5, 10, 20, 35]))
    else:
        recopt = ("default", 5)
    if purpose == "zero":
        recopt = ("c", 0)
    if purpose == "chunked":
        recopt = ("c", 40)
    if purpose == "heavy":
        recopt = ("r", rng.choice([30, 50, 80]))
    if purpose in ("clash", "clash2"):
        recopt = ("r", 100)
    rcount = recovery_count(sourceblocks, recopt)
    if rcount > MAX_RECOVERY:
        return None
    scheme, filecount, first = "variable", 0, 0
    s = rng.random()
    if rcount and s < 0.2:
        scheme = "uniform"
    elif rcount and s < 0.35:
        scheme = "limited"
    if rcount and scheme != "limited" and rng.random() < 0.25:
        filecount = rng.randint(1, min(rcount, 5))
    if rcount and rng.random() < 0.15:
        first = rng.choice([1, 7, 99, 1000])
    base = rng.choice(BASES)
    if purpose == "parlike":
        # A source file named like one of the set's recovery files: -p must not delete it.
        names[0] = base + ".notes.par2"
        layouts = {n: Layout(s, B) for n, s in zip(names, sizes)}
    volumes = volume_layout(base, rcount, scheme, filecount, B, max(sizes), first)
    creatememory = 1 if rcount and rcount * B > 1048576 and \
        (rng.random() < 0.5 or purpose == "chunked") else 0

    p.update(names=names, sizes=sizes, blockopt=blockopt, B=B, sourceblocks=sourceblocks,
             recopt=recopt, rcount=rcount, scheme=scheme, filecount=filecount, first=first,
             base=base, volumes=volumes, creatememory=creatememory, layouts=layouts)

    # Damage.
    damage = plan_damage(rng, p)
    if damage is None:
        return None
    p.update(damage)

    # Runs.
    # (-p on a repair that cannot be made must delete nothing.)
    p["purge"] = rng.random() < 0.25 or purpose in ("purge", "parlike", "intactpurge")
    p["noise"] = rng.choice(["", "", "q", "qq", "v"])
    p["repairmemory"] = 1 if rng.random() < 0.2 or purpose == "chunked" else 0
    p["mode"] = rng.choice(["root", "root", "abs", "set"])
    # Now and then the recovery files lie in a directory of their own, with -B naming the
    # directory of the source files.
    p["pardir"] = "pars" if rng.random() < 0.25 else SET
    p["program"] = rng.choice(["r", "r", "repair", "R", "korvanerepair"])
    p["createprogram"] = rng.choice(["c", "c", "create", "korvanecreate"])
    positive = [v for v in volumes if v[2] > 0 and v[0] not in p["gonevolumes"]]
    p["parname"] = base + ".par2"
    q = rng.random()
    if positive and q < 0.15:
        p["parname"] = rng.choice(positive)[0]
    elif q < 0.25:
        p["parname"] = base
    return p


KINDS = ["flip", "cut", "append", "flipappend", "delete", "rename", "swap", "scatter", "volume",
         "volflip", "insert", "remove"]


def plan_damage(rng, p):
    names, layouts, B = p["names"], p["layouts"], p["B"]
    purpose = p["purpose"]
    free = list(names)
    rng.shuffle(free)
    ops = []
    lost = {n: set() for n in names}
    extras = []
    gone_volumes = []
    touched_volumes = []
    rcap = p["rcount"]

    def take(pred=lambda n: True):
        for n in free:
            if pred(n):
                free.remove(n)
                return n
        return None

    if purpose == "fail":
        kinds = []
    elif purpose == "chunked":
        kinds = ["bigdelete"]
    elif purpose == "scatter-target":
        kinds = ["scatter"] + (rng.sample(KINDS, rng.randint(0, 1)))
    elif purpose in ("clash", "clash2"):
        # x damaged, x.1 missing or damaged too: x moves aside (to x.1 when that name is free
        # at that moment), and x.1 is then rebuilt under its name.
        kinds = ["flip", "delete" if purpose == "clash" else "flip"]
        free = [names[0], names[1]]
    elif purpose == "heavy":
        kinds = rng.sample(["swap", "rename", "scatter", "volflip"], rng.randint(0, 1))
    elif purpose == "twins":
        # Damage to one twin only (the planner's counts hold: the scan takes, among equal
        # blocks, those of the file it is verifying).
        kinds = [rng.choice(["flip", "cut", "delete", "flipappend"])]
        free = [names[0]]
    elif purpose == "deletedir":
        kinds = ["delete"] + (rng.sample(KINDS, rng.randint(0, 1)))
    elif purpose in KINDS:
        kinds = [purpose] + (rng.sample(KINDS, rng.randint(0, 1)))
    elif purpose in ("zero",):
        kinds = ["append"] + rng.sample(["rename", "swap", "append"], 1)
    elif purpose in ("purge", "parlike"):
        kinds = rng.sample(KINDS, rng.randint(1, 2))
    elif purpose in ("intact", "intactpurge"):
        kinds = ["scatterkeep"] + (["volume"] if rng.random() < 0.5 else [])
    else:
        kinds = rng.sample(KINDS, rng.randint(1, 3))

    for kind in kinds:
        if kind == "volflip":
            # One byte of one recovery packet (its header or its data): that recovery block is
            # lost. Or, when volumes hold the critical packets too, one byte of the index file,
            # which loses nothing.
            candidates = [v for v in p["volumes"] if v[2] > 0 and v[0] not in gone_volumes
                          and v[0] not in touched_volumes]
            if not candidates:
                continue
            if rng.random() < 0.3:
                ops.append(("indexflip", rng.random(), rng.randint(1, 254)))
                continue
            v = rng.choice(candidates)
            touched_volumes.append(v[0])
            where = rng.randint(0, 67) if rng.random() < 0.3 else 68 + rng.randint(0, B - 1)
            ops.append(("volflip", v[0], rng.randint(0, v[2] - 1), where, rng.randint(1, 255)))
            rcap -= 1
        elif kind == "volume":
            candidates = [v for v in p["volumes"] if v[2] > 0 and v[0] not in touched_volumes
                          and v[0] not in gone_volumes]
            # Keep at least one volume that holds recovery blocks.
            if len(candidates) < 2:
                continue
            v = rng.choice(candidates)
            gone_volumes.append(v[0])
            rcap -= v[2]
            ops.append(("volume", v[0]))
        elif kind == "flip":
            n = take()
            if n is None:
                continue
            lay = layouts[n]
            offsets = flip_offsets(rng, lay)
            lost[n] |= {lay.at(o) for o in offsets}
            ops.append(("flip", n, offsets, [rng.randint(1, 254) for _ in offsets]))
        elif kind == "cut":
            n = take()
            if n is None:
                continue
            lay = layouts[n]
            choice = rng.random()
            if choice < 0.35 and lay.n > 1:
                t = rng.randint(1, lay.n - 1) * B + rng.choice([0, -1, 1])
            elif choice < 0.45:
                t = 0
            else:
                t = rng.randint(0, lay.size - 1)
            t = max(0, min(lay.size - 1, t))
            lost[n] |= set(range(t // B, lay.n))
            ops.append(("cut", n, t))
        elif kind == "insert":
            # Bytes put in before offset o: everything behind moves on, and only a block that o
            # splits is lost (none when o is a block boundary).
            n = take()
            if n is None:
                continue
            lay = layouts[n]
            if rng.random() < 0.4:
                o = rng.randint(0, lay.n - 1) * B
            else:
                o = rng.randint(0, lay.size - 1)
            if o % B:
                lost[n].add(o // B)
            ops.append(("insert", n, o, rng.choice([1, 3, rng.randint(1, 2 * B)])))
        elif kind == "remove":
            # Bytes [o, o + k) taken out: the blocks that held them are lost, the ones behind move.
            n = take(lambda m: layouts[m].size > 1)
            if n is None:
                continue
            lay = layouts[n]
            o = rng.randint(0, lay.size - 2)
            k = rng.randint(1, min(lay.size - 1 - o, rng.choice([1, 4, B, 3 * B])))
            lost[n] |= lay.overlapping(o, o + k)
            ops.append(("remove", n, o, k))
        elif kind in ("append", "flipappend"):
            n = take()
            if n is None:
                continue
            lay = layouts[n]
            offsets = flip_offsets(rng, lay) if kind == "flipappend" else []
            lost[n] |= {lay.at(o) for o in offsets}
            if not lay.full(lay.n - 1) and (lay.n == 1 or lay.n - 2 in lost[n]):
                lost[n].add(lay.n - 1)
            count = rng.choice([1, 2, rng.randint(1, min(5000, 2 * B))])
            ops.append(("flip", n, offsets, [rng.randint(1, 254) for _ in offsets]))
            ops.append(("append", n, count))
        elif kind == "bigdelete":
            n = names[0]
            free.remove(n)
            lost[n] |= set(range(layouts[n].n))
            ops.append(("delete", n, False))
        elif kind == "delete":
            # A file alone in its directory may go with the directory.
            def alone(n):
                d = os.path.dirname(n)
                return bool(d) and not any(m != n and m.startswith(d + "/") for m in names)
            n = take(alone if purpose == "deletedir" else lambda n: True)
            if n is None:
                continue
            lost[n] |= set(range(layouts[n].n))
            rmdir = alone(n) and (rng.random() < 0.6 or purpose == "deletedir")
            ops.append(("delete", n, rmdir))
        elif kind == "rename":
            n = take()
            if n is None:
                continue
            lay = layouts[n]
            # (An extra file whose name holds ".par2" is read as a recovery file, not scanned.)
            short = os.path.basename(n).replace(".par2", "-par2")
            where = rng.choice([SET + "/moved/%s.moved" % short,
                                SET + "/incoming/" + short + ".part",
                                SET + "/moved/copy %d" % len(extras)])
            variant = rng.choice(["plain", "plain", "stub", "damaged"])
            offsets = flip_offsets(rng, lay) if variant == "damaged" else []
            lost[n] |= {lay.at(o) for o in offsets}
            stub = rng.randint(0, max(0, lay.size - 1)) if variant == "stub" else None
            ops.append(("rename", n, where, offsets, [rng.randint(1, 254) for _ in offsets],
                        stub))
            extras.append(where)
        elif kind == "swap":
            a = take()
            b = take(lambda m: m != a)
            if a is None or b is None:
                if a is not None:
                    free.append(a)
                continue
            ops.append(("swap", a, b))
        elif kind in ("scatter", "scatterkeep"):
            src = take(lambda m: any(layouts[m].full(j) for j in range(layouts[m].n)))
            if src is None:
                continue
            lay = layouts[src]
            fulls = [j for j in range(lay.n) if lay.full(j)]
            j = rng.choice(fulls)
            m = 1
            while m < 3 and j + m < lay.n and lay.full(j + m) and rng.random() < 0.5:
                m += 1
            span = m * B
            dest = None
            if kind == "scatter" and (rng.random() < 0.6 or purpose == "scatter-target"):
                # Not a whole file over a whole file of the same size: that makes a complete copy
                # of it under another target's name, which then takes the place of the original.
                dest = take(lambda g: layouts[g].size >= span and
                            not (m == lay.n and layouts[g].size == span))
            aligned = rng.random() < 0.5
            if dest is not None:
                glay = layouts[dest]
                if aligned:
                    o = rng.randint(0, (glay.size - span) // B) * B
                else:
                    o = rng.randint(0, glay.size - span)
                lost[dest] |= glay.overlapping(o, o + span)
                target = ("target", dest, o)
            else:
                before = rng.choice([0, B, rng.randint(1, 3 * B)])
                if not aligned and before % B == 0:
                    before += rng.randint(1, B - 1) if B > 1 else 1
                after = rng.choice([0, rng.randint(1, 2 * B)])
                path = rng.choice([SET + "/junk/scatter-%d.bin" % len(extras),
                                   SET + "/stray %d.dat" % len(extras)])
                target = ("extra", path, before, after)
                extras.append(path)
            treat = "keep" if kind == "scatterkeep" else rng.choice(["delete", "flip", "keep"])
            if treat == "delete":
                lost[src] |= set(range(lay.n)) - set(range(j, j + m))
            ops.append(("scatter", src, j, m, target, treat,
                        [rng.randint(0, B - 1) for _ in range(m)],
                        [rng.randint(1, 254) for _ in range(m)]))

    total = sum(len(v) for v in lost.values())
    if purpose == "heavy":
        # As many lost blocks as there are recovery blocks: whole files deleted, then bytes
        # flipped in as many blocks as are left to lose.
        for n in list(free):
            budget = rcap - total
            if budget <= 0:
                break
            lay = layouts[n]
            free.remove(n)
            if lay.n <= budget:
                ops.append(("delete", n, False))
                lost[n] = set(range(lay.n))
            else:
                blocks = rng.sample(range(lay.n), budget)
                offsets = [j * B + rng.randint(0, lay.length(j) - 1) for j in blocks]
                ops.append(("flip", n, offsets, [rng.randint(1, 254) for _ in offsets]))
                lost[n] = set(blocks)
            total = sum(len(v) for v in lost.values())
        if total < rcap // 2:
            return None
    if purpose == "fail":
        # Destroy whole files or flip blocks until more blocks are gone than can be rebuilt.
        for n in free:
            if total > rcap:
                break
            lay = layouts[n]
            if rng.random() < 0.4:
                ops.append(("delete", n, False))
                lost[n] = set(range(lay.n))
            else:
                need = min(lay.n, rcap + 1 - total + rng.randint(0, 2))
                blocks = rng.sample(range(lay.n), need)
                offsets = [j * B + rng.randint(0, lay.length(j) - 1) for j in blocks]
                ops.append(("flip", n, offsets, [rng.randint(1, 254) for _ in offsets]))
                lost[n] = set(blocks)
            total = sum(len(v) for v in lost.values())
        if total <= rcap:
            return None
    elif total > rcap or not ops:
        return None
    wanted = {"flipappend": "append"}.get(purpose, purpose)
    if purpose in KINDS and not any(op[0] == wanted for op in ops):
        return None
    if purpose == "deletedir" and not any(op[0] == "delete" and op[2] for op in ops):
        return None
    if purpose == "scatter-target" and not any(op[0] == "scatter" and op[4][0] == "target"
                                               for op in ops):
        return None

    # The targets that the damage changes (all others stay complete under their names).
    changed = set()
    for op in ops:
        if op[0] == "flip" and op[2] or op[0] in ("cut", "append", "delete", "rename", "insert",
                                                   "remove"):
            changed.add(op[1])
        elif op[0] == "swap":
            changed |= {op[1], op[2]}
        elif op[0] == "scatter":
            if op[4][0] == "target":
                changed.add(op[4][1])
            if op[5] != "keep":
                changed.add(op[1])

    # Now and then, a target given as an extra file too (it must be scanned once, as the target).
    if names and rng.random() < 0.15:
        extras.append(SET + "/" + rng.choice(names))
    return {"ops": ops, "lost": lost, "missing": total, "rcap": rcap, "extras": extras,
            "intact": not changed,
            "gonevolumes": gone_volumes, "decoy_backup": rng.random() < 0.3,
            "decoys": [n for n in names if rng.random() < 0.5]}


def flip_offsets(rng, lay):
    """1 to 3 blocks, 1 to 3 bytes in each, now and then the first or last byte of a block."""
    blocks = rng.sample(range(lay.n), min(lay.n, rng.choice([1, 1, 2, 3])))
    offsets = set()
    for j in blocks:
        start, length = j * lay.B, lay.length(j)
        for _ in range(rng.randint(1, 3)):
            offsets.add(start + rng.choice([0, length - 1, rng.randint(0, length - 1)]))
    return sorted(offsets)


# ----------------------------------------------------------------------------------------------
# Names, options and command lines.


def describe(p):
    kind, value = p["blockopt"]
    parts = ["rt%02d" % p["index"], "seed%d" % p["seed"]]
    if p["purpose"] != "any":
        parts.append(p.get("label", p["purpose"]))
    parts.append("f%d" % len(p["names"]))
    parts.append("-s%d" % value if kind == "s" else "-b%d" % value if kind == "b" else "b2000")
    parts.append("B%d" % p["B"])
    kind, value = p["recopt"]
    parts.append("-c%d" % value if kind == "c" else "-r%d" % value if kind == "r" else "r5")
    parts.append("R%d" % p["rcount"])
    if p["scheme"] != "variable":
        parts.append({"uniform": "-u", "limited": "-l"}[p["scheme"]])
    if p["filecount"]:
        parts.append("-n%d" % p["filecount"])
    if p["first"]:
        parts.append("-f%d" % p["first"])
    kinds = []
    for op in p["ops"]:
        k = op[0]
        if k == "flip" and not op[2]:
            continue
        if k == "scatter":
            k = "scatter-%s-%s" % (op[4][0], op[5])
        if k not in kinds:
            kinds.append(k)
    parts.append("+".join(kinds) or "none")
    parts.append("lost%d-of-%d" % (p["missing"], p["rcap"]))
    if p["purge"]:
        parts.append("p")
    return " ".join(parts)


def create_args(p):
    opts = []
    kind, value = p["blockopt"]
    if kind == "s":
        opts.append("-s%d" % value)
    elif kind == "b":
        opts.append("-b%d" % value)
    kind, value = p["recopt"]
    if kind == "c":
        opts.append("-c%d" % value)
    elif kind == "r":
        opts.append("-r%d" % value)
    if p["scheme"] == "uniform":
        opts.append("-u")
    elif p["scheme"] == "limited":
        opts.append("-l")
    if p["filecount"]:
        opts.append("-n%d" % p["filecount"])
    if p["first"]:
        opts.append("-f%d" % p["first"])
    if p["creatememory"]:
        opts.append("-m%d" % p["creatememory"])
    files = [SET + "/" + n for n in p["names"]]
    program, word = ("korvanecreate", []) if p["createprogram"] == "korvanecreate" \
        else ("korvane", [p["createprogram"]])
    if p["pardir"] != SET:
        opts += ["-B", SET]
    return program, word + opts + [p["pardir"] + "/" + p["base"] + ".par2"] + files


def run_options(p, purge):
    opts = list(NOISE[p["noise"]])
    if p["repairmemory"]:
        opts.append("-m%d" % p["repairmemory"])
    if purge:
        opts.append("-p")
    return opts


def verify_args(p):
    """The first verify run, from the scratch directory, with the same extra files."""
    base = ["-B" + SET] if p["pardir"] != SET else []
    return ["v"] + run_options(p, False) + base + [p["pardir"] + "/" + p["parname"]] + \
        p["extras"]


def repair_command(p):
    """(program, args, cwd) of the repair run that the runner makes."""
    mode = p["mode"]

    def path(rel):
        if mode == "abs":
            return "{dir}/" + rel
        if mode == "set":
            return os.path.relpath(rel, SET) + ("/" if rel.endswith("/") else "")
        return rel

    program, word = ("korvanerepair", []) if p["program"] == "korvanerepair" \
        else ("korvane", [p["program"]])
    # (-B. would keep its final "/." and end in "/./", which no absolute file name begins with.)
    base = ["-B" + path(SET + "/")] if p["pardir"] != SET else []
    args = word + run_options(p, p["purge"]) + base + [path(p["pardir"] + "/" + p["parname"])] + \
        [path(e) for e in p["extras"]]
    return program, args, (SET if mode == "set" else None)


# ----------------------------------------------------------------------------------------------
# Running a case.

NONZERO = bytes([1]) + bytes(range(1, 256))


def content(rng, size):
    """size random bytes, none of them zero."""
    return rng.randbytes(size).translate(NONZERO)


def flipped(data, offsets, steps):
    data = bytearray(data)
    for o, k in zip(offsets, steps):
        data[o] = (data[o] - 1 + k) % 255 + 1  # another non-zero value
    return bytes(data)


def snapshot(root):
    """relative path -> "dir" or the SHA-256 of a regular file (anything else is named so)."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                tree[rel] = "symlink"
            elif os.path.isdir(path):
                tree[rel] = "dir"
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    tree[rel] = hashlib.sha256(f.read()).hexdigest()
            else:
                tree[rel] = "other"
    return tree


def tree_diff(expected, actual):
    lines = []
    for rel in sorted(set(expected) | set(actual)):
        e, a = expected.get(rel), actual.get(rel)
        if e == a:
            continue
        if a is None:
            lines.append("missing:    %s" % rel)
        elif e is None:
            lines.append("unexpected: %s (%s)" % (rel, "dir" if a == "dir" else a[:12]))
        else:
            lines.append("changed:    %s (%s, expected %s)" % (rel, a[:12], e[:12]))
    return lines


def sha(data):
    return hashlib.sha256(data).hexdigest()


def main_packet_block_size(data):
    """The block size in the first main packet of a PAR2 file's bytes, or None."""
    pos = data.find(b"PAR2\0PKT")
    while pos >= 0 and pos + 64 <= len(data):
        length = struct.unpack_from("<Q", data, pos + 8)[0]
        if data[pos + 48:pos + 64] == b"PAR 2.0\0Main\0\0\0\0" and length >= 76:
            return struct.unpack_from("<Q", data, pos + 64)[0]
        pos = data.find(b"PAR2\0PKT", pos + 8)
    return None


class Case:
    """Setup and check of one planned case; problems found in the setup are reported by check."""

    def __init__(self, p):
        self.p = p
        self.problems = []
        self.run = None

    def note(self, text):
        self.problems.append(text)

    def korvane(self, what, args, program="korvane", expect=None):
        code, out, err = self.run(args, program=program)
        if expect is not None and code != expect:
            self.note("%s: %s %s exited %s, expected %d; stderr: %r" % (
                what, program, " ".join(args), code, expect, err.decode("utf-8", "replace")[-500:]))
        if code not in (0, 1, 2) and not err:
            self.note("%s: exit code %s with nothing on standard error" % (what, code))
        if code in (0, 1, 2) and err:
            self.note("%s: standard error not empty: %r" % (what, err[-300:]))
        return code, out, err

    def setup(self, root, run):
        self.run = run
        p = self.p
        rng = random.Random(p["seed"] * 7919 + 17)
        self.original = {n: content(rng, s) for n, s in zip(p["names"], p["sizes"])}
        if p["purpose"] == "twins":
            self.original[p["names"][1]] = self.original[p["names"][0]]
        keys = set()
        for n, data in self.original.items():
            if p["purpose"] == "twins" and n == p["names"][1]:
                continue
            lay = p["layouts"][n]
            for j in range(lay.n):
                keys.add(data[j * lay.B:j * lay.B + lay.length(j)])
        twin = p["layouts"][p["names"][0]].n if p["purpose"] == "twins" else 0
        if len(keys) != p["sourceblocks"] - twin:
            # Two equal blocks (only possible for tiny files); content made anew, still fixed.
            for n in self.original:
                self.original[n] = content(rng, len(self.original[n]))
            if p["purpose"] == "twins":
                self.original[p["names"][1]] = self.original[p["names"][0]]
        for n, data in self.original.items():
            write(root, SET + "/" + n, data)
        # Files outside the set that share the source files' names (relative to the scratch
        # directory, the working directory of every run): none of them may be touched.
        for n in p["decoys"]:
            write(root, n, content(rng, rng.randint(1, 3000)))

        program, args = create_args(p)
        code, _, _ = self.korvane("create", args, program=program, expect=0)
        if code != 0:
            return
        self.check_created(root)

        world = {n: self.original[n] for n in p["names"]}
        extras = {}
        for op in p["ops"]:
            self.apply(root, op, world, extras)
        for n, data in world.items():
            path = os.path.join(root, SET, n)
            if data is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                write(root, SET + "/" + n, data)
        for op in p["ops"]:
            if op[0] == "delete" and op[2]:
                shutil.rmtree(os.path.join(root, SET, os.path.dirname(op[1])))
        for rel, data in extras.items():
            write(root, rel, data)
        self.world = world
        self.extrafiles = extras

        # What must happen, and a name already taken where a backup would go.
        self.expect_intact = all(world[n] == self.original[n] for n in p["names"])
        if self.expect_intact != p["intact"]:
            self.note("test fault: the planned damage %s every file intact" % (
                "leaves" if p["intact"] else "does not leave"))
        if self.p["purpose"] == "fail":
            self.expect_code = 2
        elif self.expect_intact:
            self.expect_code = 0
        else:
            self.expect_code = 1
        self.backed_up = [n for n in p["names"] if world[n] is not None and
                          world[n] != self.original[n] and
                          not any(world[n] == self.original[m] for m in p["names"] if m != n)]
        if p["decoy_backup"] and self.backed_up and self.backed_up[0] + ".1" not in p["names"]:
            write(root, SET + "/" + self.backed_up[0] + ".1", content(rng, 100))
        if p["purge"]:
            for name in os.listdir(os.path.join(root, p["pardir"])):
                if name.endswith(".par2"):
                    write(root, "keep/" + name, read(root, p["pardir"] + "/" + name))

        before = snapshot(root)
        _, out, _ = self.korvane("verify before the repair", verify_args(p),
                                 expect=self.expect_code)
        self.check_block_tally(out)
        after = snapshot(root)
        for line in tree_diff(before, after):
            self.note("verify before the repair changed the tree: " + line)
        self.before = after

    def check_block_tally(self, out):
        """At the normal noise level and above, the summary gives the data blocks found: they
        must be those the damage left. (Blocks of fewer than 16 bytes can turn up by chance in
        random bytes, so the count is not held against tiny block sizes.)"""
        p = self.p
        if p["noise"] not in ("", "v") or p["intact"] or p["B"] < 16:
            return
        m = re.search(rb"You have (\d+) out of (\d+) data blocks available\.", out)
        want = (p["sourceblocks"] - p["missing"], p["sourceblocks"])
        if m is None:
            self.note("verify before the repair: no line with the data blocks available")
        elif (int(m.group(1)), int(m.group(2))) != want:
            self.note("verify before the repair: %s out of %s data blocks available, "
                      "expected %d out of %d" % ((m.group(1).decode(), m.group(2).decode()) + want))
        # The recovery blocks that survive lost volumes and damaged recovery packets.
        m = re.search(rb"You have (\d+) recovery blocks available\.", out)
        found = int(m.group(1)) if m else 0
        if found != p["rcap"]:
            self.note("verify before the repair: %d recovery blocks available, expected %d" % (
                found, p["rcap"]))

    def is_set_file(self, name):
        """Whether the repair counts a file of the set directory among the set's recovery files
        (which -p deletes): the recovery file named on the command line, and the files named
        base.X.par2 with at least one character X, which the index file base.par2 is not; a
        source file never, whatever its name."""
        base, named = self.p["base"], self.p["parname"]
        if not named.endswith(".par2"):
            named += ".par2"
        if name in self.p["names"]:
            return False  # a source file, whatever its name
        return name == named or (name.startswith(base + ".") and name.endswith(".par2") and
                                 len(name) >= len(base) + 7)

    def check_created(self, root):
        p = self.p
        made = sorted(n for n in os.listdir(os.path.join(root, p["pardir"]))
                      if n.endswith(".par2") and n not in p["names"])
        expected = sorted({v[0] for v in p["volumes"]} | {p["base"] + ".par2"})
        if made != expected:
            self.note("create made %s, expected %s" % (made, expected))
        for n in p["names"]:
            if read(root, SET + "/" + n) != self.original[n]:
                self.note("create changed source file %s" % n)
        index = os.path.join(root, p["pardir"], p["base"] + ".par2")
        if os.path.exists(index):
            with open(index, "rb") as f:
                B = main_packet_block_size(f.read())
            if B != p["B"]:
                self.note("main packet block size %s, expected %d" % (B, p["B"]))

    def apply(self, root, op, world, extras):
        p = self.p
        B = p["B"]
        kind = op[0]
        if kind == "flip":
            _, n, offsets, steps = op
            world[n] = flipped(world[n], offsets, steps)
        elif kind == "cut":
            world[op[1]] = world[op[1]][:op[2]]
        elif kind == "append":
            rng = random.Random(p["seed"] + len(op[1]))
            world[op[1]] = world[op[1]] + content(rng, op[2])
        elif kind == "delete":
            world[op[1]] = None
        elif kind == "insert":
            _, n, o, k = op
            rng = random.Random(p["seed"] + 5 + o)
            world[n] = world[n][:o] + content(rng, k) + world[n][o:]
        elif kind == "remove":
            _, n, o, k = op
            world[n] = world[n][:o] + world[n][o + k:]
        elif kind == "rename":
            _, n, where, offsets, steps, stub = op
            extras[where] = flipped(world[n], offsets, steps)
            world[n] = None if stub is None else world[n][:stub]
        elif kind == "swap":
            _, a, b = op
            world[a], world[b] = world[b], world[a]
        elif kind == "scatter":
            _, src, j, m, target, treat, offs, steps = op
            run = self.original[src][j * B:(j + m) * B]
            if target[0] == "target":
                _, dest, o = target
                data = world[dest]
                world[dest] = data[:o] + run + data[o + len(run):]
            else:
                _, path, before, after = target
                rng = random.Random(p["seed"] + 3 + len(path))
                extras[path] = content(rng, before) + run + content(rng, after)
            if treat == "delete":
                world[src] = None
            elif treat == "flip":
                world[src] = flipped(world[src], [(j + i) * B + offs[i] for i in range(m)],
                                     steps)
        elif kind == "volume":
            os.remove(os.path.join(root, p["pardir"], op[1]))
        elif kind == "volflip":
            _, name, k, where, step = op
            path = os.path.join(root, p["pardir"], name)
            data = bytearray(read(root, p["pardir"] + "/" + name))
            pos, seen = 0, 0
            while pos + 64 <= len(data):
                length = struct.unpack_from("<Q", data, pos + 8)[0]
                if data[pos + 48:pos + 64] == b"PAR 2.0\0RecvSlic":
                    if seen == k:
                        data[pos + where] ^= step
                        break
                    seen += 1
                pos += length
            else:
                self.note("test fault: no recovery packet %d in %s" % (k, name))
            with open(path, "wb") as f:
                f.write(data)
        elif kind == "indexflip":
            _, fraction, step = op
            rel = p["pardir"] + "/" + p["base"] + ".par2"
            data = bytearray(read(root, rel))
            data[int(fraction * len(data))] ^= step
            write(root, rel, bytes(data))

    def check(self, root):
        p = self.p
        problems = list(self.problems)
        if not hasattr(self, "before"):
            return "; ".join(problems) or "setup did not finish"
        now = snapshot(root)
        expected = dict(self.before)
        if self.expect_code == 1:
            for n in p["names"]:
                expected[SET + "/" + n] = sha(self.original[n])
                d = os.path.dirname(SET + "/" + n)
                while d:
                    expected.setdefault(d, "dir")
                    d = os.path.dirname(d)
            # Complete copies among the extra files are renamed into place.
            for rel, data in self.extrafiles.items():
                if any(data == self.original[n] and self.world[n] != self.original[n]
                       for n in p["names"]):
                    expected.pop(rel, None)
            targets = {SET + "/" + m for m in p["names"]}
            for n in self.backed_up:
                k = 1
                while "%s/%s.%d" % (SET, n, k) in self.before:
                    k += 1
                name = "%s/%s.%d" % (SET, n, k)
                if name in targets:
                    # The first free name is another target's: the backup may take any other
                    # new name that begins with the target's name and a point.
                    taken = [rel for rel in now if rel.startswith(SET + "/" + n + ".") and
                             rel not in self.before and rel not in targets and
                             now[rel] == sha(self.world[n])]
                    name = taken[0] if len(taken) == 1 else name + " (or another new name)"
                if not p["purge"]:
                    expected[name] = sha(self.world[n])
        if self.expect_code != 2 and p["purge"]:
            for rel in list(expected):
                if os.path.dirname(rel) == p["pardir"] and \
                        self.is_set_file(os.path.basename(rel)):
                    del expected[rel]
        for line in tree_diff(expected, now):
            problems.append("after the repair: " + line)
        for n in p["names"]:
            path = os.path.join(root, SET, n)
            if self.expect_code != 2 and (not os.path.isfile(path) or
                                          read(root, SET + "/" + n) != self.original[n]):
                problems.append("source file %s does not equal its original" % n)
        # A verify run afterwards finds everything correct (or, after a failed repair, the
        # same damage); with -p the recovery files are gone, so a kept copy serves.
        if p["purge"] and self.expect_code != 2:
            args = ["v", "-B" + SET, "keep/" + p["base"] + ".par2"]
        else:
            args = verify_args(dict(p, noise="", repairmemory=0))
        self.problems = []
        self.korvane("verify after the repair", args,
                     expect=2 if self.expect_code == 2 else 0)
        problems += self.problems
        return "; ".join(problems) or None


def case(index, seed, purpose="any"):
    """A runner case for the plan of this seed."""
    p = plan(index, seed, purpose)
    c = Case(p)
    program, args, cwd = repair_command(p)
    entry = {
        "name": describe(p),
        "program": program,
        "args": args,
        "setup": c.setup,
        "check": c.check,
        "code": 2 if p["purpose"] == "fail" else 0,
    }
    if cwd:
        entry["cwd"] = cwd
    # Only the outcome is looked for in the output (other tables check the lines), and not at
    # all when -q -q silences it.
    if p["noise"] == "qq":
        entry["stdout_re"] = r"(?s).*"
    else:
        line = ("Repair is not possible." if p["purpose"] == "fail" else
                "All files are correct, repair is not required." if p["intact"] else
                "Repair complete.")
        entry["stdout_re"] = r"(?s)(?:.*\n)?" + re.escape(line) + r"\n.*"
    return entry
