"""Creating PAR2 recovery sets: the sets for one file and for many, the block size and
redundancy options, the three recovery-file schemes and their names, the lines at each noise
level, several processing passes, every refusal and the file errors.

Every case that makes a set lists the files it must leave (so the runner also sees that no source
file changed) and runs the independent checker (par2check.py) over the set.
"""

import os
import random

import par2check

CASES = []


def data(size, seed):
    return random.Random(seed).randbytes(size)


def progress(label, values):
    return "".join("%s%d.%d%%\r" % (label, v // 10, v % 10) for v in values)


def constructing(rows):
    rowvalues = (r * 1000 // rows for r in range(rows))
    return ("Computing Reed Solomon matrix.\n" + progress("Constructing: ", rowvalues)
            + "Constructing: done.\n")


def processing(sourceblocks, recoveryblocks, blocksize, chunks):
    """The lines of the processing passes: one progress step per source block and recovery
    block, each pass closed by its "Wrote" line."""
    total = sourceblocks * recoveryblocks * blocksize
    done, last, text = 0, None, ""
    for chunk in chunks:
        for _ in range(sourceblocks * recoveryblocks):
            done += chunk
            value = done * 1000 // total
            if value != last:
                text += progress("Processing: ", [value])
                last = value
        text += "Writing recovery packets\rWrote %d bytes to disk\n" % (recoveryblocks * chunk)
    return text


def settings(blocksize, files, blocks, recovery, volumes, redundancy=None):
    text = ("Block size: %d\nSource file count: %d\nSource block count: %d\n"
            % (blocksize, files, blocks))
    if redundancy is not None:
        text += "Redundancy: %d%%\n" % redundancy
    return text + "Recovery block count: %d\nRecovery file count: %d\n\n" % (recovery, volumes)


def create(name, args, files, index, volumes, code=0, basepath=None, order=None, check=None,
           **extra):
    """A run that makes the set of index (a path relative to the scratch directory) with exactly
    the given volume names beside it, which the checker then reads."""
    directory = os.path.dirname(index)
    after = {os.path.join(directory, v): {"any": True} for v in volumes}
    after[index] = {"any": True}
    if directory and directory not in files:
        after[directory] = {"dir": True}
    checkset = par2check.checker(index, basepath, order)

    def check_all(root):
        checkset(root)
        return check(root) if check else True

    c = {"name": name, "args": args, "files": files, "code": code, "after": after,
         "check": check_all}
    if "stdout" not in extra and "stdout_re" not in extra:
        extra["stdout_re"] = "(?s).*Done\n"
    c.update(extra)
    CASES.append(c)


def refuse(name, args, files, code, stderr, stdout=""):
    """A run that ends before any file is made: the runner sees the tree unchanged."""
    CASES.append({"name": name, "args": args, "files": files, "code": code, "stdout": stdout,
                  "stderr": stderr})


ONE = {"a.bin": data(100, 1)}

# --------------------------------------------------------------------------------------------
# The lines at each noise level, for 100 bytes in 25 blocks of 4 with 2 recovery blocks.

NORMAL = (settings(4, 1, 25, 2, 2) + "Opening: a.bin\n" + constructing(2)
          + processing(25, 2, 4, [4])
          + "Writing recovery packets\nWriting verification packets\nDone\n")
VOLUMES_2 = ["set.vol0+1.par2", "set.vol1+1.par2"]

create("lines at normal", ["c", "-c2", "set", "a.bin"], ONE, "set.par2", VOLUMES_2, stdout=NORMAL)
create("lines at -v", ["c", "-v", "-c2", "set", "a.bin"], ONE, "set.par2", VOLUMES_2,
       stdout=NORMAL)
create("lines at -v -v", ["c", "-v", "-v", "-c2", "set", "a.bin"], ONE, "set.par2", VOLUMES_2,
       stdout="[DEBUG] parfilename: {dir}/set\n[DEBUG] basepath: {dir}/\n" + NORMAL)
create("lines at -q", ["c", "-q", "-c2", "set", "a.bin"], ONE, "set.par2", VOLUMES_2,
       stdout="Opening: a.bin\nDone\n")
create("lines at -q -q", ["c", "-q", "-q", "-c2", "set", "a.bin"], ONE, "set.par2", VOLUMES_2,
       stdout="")

# A redundancy ends its step with a blank line at every level, Silent too.
create("redundancy line and its blank line", ["c", "set", "a.bin"], ONE, "set.par2",
       ["set.vol0+1.par2"],
       stdout="\n" + settings(4, 1, 25, 1, 1, redundancy=5) + "Opening: a.bin\n" + constructing(1)
              + processing(25, 1, 4, [4])
              + "Writing recovery packets\nWriting verification packets\nDone\n")
create("blank line at -q", ["c", "-q", "set", "a.bin"], ONE, "set.par2", ["set.vol0+1.par2"],
       stdout="\nOpening: a.bin\nDone\n")
create("blank line at -q -q", ["c", "-q", "-q", "set", "a.bin"], ONE, "set.par2",
       ["set.vol0+1.par2"], stdout="\n")

# Without recovery blocks only the index file is made, and the files are hashed while opened.
# Hashing while opening reads at most a block at a time.
create("no recovery blocks with -c0", ["c", "-c0", "set", "a.bin"], ONE, "set.par2", [],
       stdout=settings(4, 1, 25, 0, 0, redundancy=0) + "Opening: a.bin\n"
              + progress("", range(40, 1001, 40)) +
              "Writing verification packets\nDone\n")
create("no recovery blocks with -r0", ["c", "-r0", "-s100", "set", "a.bin"], ONE, "set.par2", [],
       stdout=settings(100, 1, 1, 0, 0, redundancy=0) + "Opening: a.bin\n100.0%\r"
              "Writing verification packets\nDone\n")

# --------------------------------------------------------------------------------------------
# Source files of every shape, one and many, in subdirectories.

for size in [1, 4, 16384, 16385]:
    create("one file of %d bytes" % size, ["c", "-q", "-s4096", "-c3", "set.par2", "f.bin"],
           {"f.bin": data(size, size)}, "set.par2", ["set.vol0+1.par2", "set.vol1+2.par2"],
           stdout="Opening: f.bin\nDone\n")
create("a file of exactly one block", ["c", "-q", "-s1024", "-c2", "set", "f.bin"],
       {"f.bin": data(1024, 9)}, "set.par2", VOLUMES_2, stdout="Opening: f.bin\nDone\n")

MANY = {"m%d.bin" % i: data(1 + 977 * i, 100 + i) for i in range(9)}
# 1764 blocks of 20 bytes, 88 recovery blocks.
create("many files", ["c", "-q", "set", "*.bin"], MANY, "set.par2",
       ["set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2", "set.vol07+08.par2",
        "set.vol15+16.par2", "set.vol31+32.par2", "set.vol63+25.par2"],
       stdout_re="\n(Opening: m\\d.bin\n){9}Done\n")

TREE = {"sub/a.bin": data(3000, 21), "sub/deeper/b.bin": data(5000, 22), "top.bin": data(700, 23)}
create("subdirectories with -R", ["c", "-q", "-R", "-c2", "set", "sub"], TREE, "set.par2",
       VOLUMES_2,
       stdout_re="Opening: sub/(a.bin|deeper/b.bin)\nOpening: sub/(a.bin|deeper/b.bin)\nDone\n")
create("a base path with -B", ["c", "-q", "-B{dir}/sub", "-c2", "out/set", "sub/a.bin",
                                "sub/deeper/b.bin"],
       TREE, "out/set.par2", VOLUMES_2, basepath="{dir}/sub", order=["a.bin", "deeper/b.bin"],
       stdout="Opening: a.bin\nOpening: deeper/b.bin\nDone\n")


# The order on the command line orders the critical packets but not the set: the set id and
# every recovery packet are the same.
def recovery_packets(path):
    return [p[3] for p in par2check.read_packets(path) if p[1] == par2check.TYPE_RECV]


def same_recovery_as_first_order(root):
    for name in VOLUMES_2:
        first = recovery_packets(os.path.join(root, "first", name))
        if not first or first != recovery_packets(os.path.join(root, "second", name)):
            return "recovery packets of %s differ" % name
    return True


TWO = {"x.bin": data(4000, 31), "y.bin": data(2500, 32)}
create("command-line order", ["c", "-q", "-B{dir}", "-c2", "second/set", "y.bin", "x.bin"], TWO,
       "second/set.par2", VOLUMES_2, basepath="{dir}", order=["y.bin", "x.bin"],
       stdout="Opening: y.bin\nOpening: x.bin\nDone\n", check=same_recovery_as_first_order,
       setup=lambda root, run: run(["c", "-q", "-B" + root, "-c2", "first/set", "x.bin", "y.bin"]))

# --------------------------------------------------------------------------------------------
# Block size and block count.

HUNDRED = {"h.bin": data(100000, 41)}
create("-b sets the block count", ["c", "-b100", "-c1", "set", "h.bin"], HUNDRED, "set.par2",
       ["set.vol0+1.par2"], stdout_re="Block size: 1000\nSource file count: 1\n"
                                      "Source block count: 100\n(?s:.*)Done\n")
create("-b searches the smallest block size", ["c", "-b3", "-c1", "set", "a", "b"],
       {"a": data(100, 1), "b": data(40, 2)}, "set.par2", ["set.vol0+1.par2"],
       stdout_re="Block size: 52\nSource file count: 2\nSource block count: 3\n(?s:.*)Done\n")
create("-s sets the block size", ["c", "-s1024", "set", "f.bin"], {"f.bin": data(5000, 3)},
       "set.par2", ["set.vol0+1.par2"],
       stdout_re="\nBlock size: 1024\nSource file count: 1\nSource block count: 5\n"
                 "Redundancy: 5%\nRecovery block count: 1\n(?s:.*)Done\n")
create("32768 source blocks", ["c", "-q", "-s4", "-c2", "set", "f.bin"],
       {"f.bin": data(131072, 4)}, "set.par2", VOLUMES_2, stdout="Opening: f.bin\nDone\n")

# --------------------------------------------------------------------------------------------
# Recovery block count: percent, target sizes, first block.

create("-r percent", ["c", "-b100", "-r10", "set", "h.bin"], HUNDRED, "set.par2",
       ["set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2", "set.vol07+3.par2"],
       stdout_re="\n" + settings(1000, 1, 100, 10, 4, redundancy=10) + "(?s:.*)Done\n")
# 100 KiB less 21 x 100 x 15 of overhead gives 66 blocks and so 7 files; then 21 x 100 x 8.
create("-rk target size", ["c", "-b100", "-rk100", "set", "h.bin"], HUNDRED, "set.par2",
       ["set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2", "set.vol07+08.par2",
        "set.vol15+16.par2", "set.vol31+32.par2", "set.vol63+17.par2"],
       stdout_re="\n" + settings(1000, 1, 100, 80, 7) + "(?s:.*)Done\n")
create("-rk target size with -n", ["c", "-b100", "-rk100", "-n3", "set", "h.bin"], HUNDRED,
       "set.par2", ["set.vol00+16.par2", "set.vol16+32.par2", "set.vol48+39.par2"],
       stdout_re="\n" + settings(1000, 1, 100, 87, 3) + "(?s:.*)Done\n")
# 1 MiB less 21 x 2 x 3 of overhead makes 20 blocks of 50000 bytes (and 70 of overhead each).
create("-rm target size", ["c", "-q", "-b2", "-rm1", "-u", "-n2", "set", "h.bin"], HUNDRED,
       "set.par2", ["set.vol00+10.par2", "set.vol10+10.par2"],
       stdout="\nOpening: h.bin\nDone\n")
create("-rk below the overhead gives one block", ["c", "-q", "-b100", "-rk1", "set", "h.bin"],
       HUNDRED, "set.par2", ["set.vol0+1.par2"], stdout="\nOpening: h.bin\nDone\n")
create("-f first block", ["c", "-q", "-f100", "-c3", "set", "a.bin"], ONE, "set.par2",
       ["set.vol100+1.par2", "set.vol101+2.par2"], stdout="Opening: a.bin\nDone\n")
create("-c32768 with -f32768", ["c", "-q", "-c32768", "-f32768", "set", "f.bin"],
       {"f.bin": data(4, 5)}, "set.par2",
       ["set.vol%05d+%05d.par2" % ((1 << i) - 1 + 32768, 1 << i) for i in range(15)]
       + ["set.vol65535+00001.par2"], stdout="Opening: f.bin\nDone\n")

# --------------------------------------------------------------------------------------------
# Recovery-file schemes.

create("-u uniform", ["c", "-q", "-b100", "-c10", "-u", "-n3", "set", "h.bin"], HUNDRED, "set.par2",
       ["set.vol00+4.par2", "set.vol04+3.par2", "set.vol07+3.par2"],
       stdout="Opening: h.bin\nDone\n")
create("-l limited", ["c", "-q", "-s1000", "-c35", "-l", "set", "big", "small"],
       {"big": data(10000, 6), "small": data(5000, 7)}, "set.par2",
       ["set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2", "set.vol07+08.par2",
        "set.vol15+10.par2", "set.vol25+10.par2"], stdout="Opening: big\nOpening: small\nDone\n")
create("-n with few volumes", ["c", "-q", "-b100", "-c10", "-n2", "set", "h.bin"], HUNDRED,
       "set.par2", ["set.vol00+4.par2", "set.vol04+6.par2"], stdout="Opening: h.bin\nDone\n")
# Five volumes get no block; they share one name, and that one file holds the critical packets.
create("-n with more volumes than the blocks fill", ["c", "-q", "-b100", "-c10", "-n9", "set",
                                                     "h.bin"],
       HUNDRED, "set.par2", ["set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2",
                             "set.vol07+3.par2", "set.vol10+0.par2"],
       stdout="Opening: h.bin\nDone\n")

# --------------------------------------------------------------------------------------------
# Several passes: a memory limit below the recovery data gives the same files as one pass.

PASSES = {"src.bin": data(200000, 51)}
PASS_VOLUMES = ["set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2", "set.vol07+8.par2",
                "set.vol15+5.par2"]


def same_files_as_one_pass(root):
    for name in ["set.par2"] + PASS_VOLUMES:
        with open(os.path.join(root, "one", name), "rb") as a, \
                open(os.path.join(root, "two", name), "rb") as b:
            if a.read() != b.read():
                return name + " differs from the one-pass run"
    return True


create("a memory limit forces two passes", ["c", "-B{dir}", "-s65536", "-c20", "-m1", "two/set",
                                            "src.bin"],
       PASSES, "two/set.par2", PASS_VOLUMES, basepath="{dir}",
       setup=lambda root, run: run(["c", "-q", "-B" + root, "-s65536", "-c20", "one/set",
                                    "src.bin"]),
       check=same_files_as_one_pass,
       stdout=settings(65536, 1, 4, 20, 5) + "Opening: src.bin\n"
              + progress("", [327, 655, 983, 1000]) + constructing(20)
              + processing(4, 20, 65536, [52428, 65536 - 52428])
              + "Writing recovery packets\nWriting verification packets\nDone\n")

# --------------------------------------------------------------------------------------------
# The checker finds what is wrong: a recovery block changed (with its packet hash made good
# again) and a source file changed after the set was made.


def expect_checker_failure(damage):
    def check(root):
        damage(root)
        try:
            par2check.check_set(os.path.join(root, "set.par2"))
        except par2check.CheckError:
            return True
        return "the checker passed a damaged set"
    return check


def damage_recovery_block(root):
    path = os.path.join(root, "set.vol1+1.par2")
    with open(path, "r+b") as f:
        packet = bytearray(f.read(68 + 4))
        packet[70] ^= 1
        packet[16:32] = par2check.md5(bytes(packet[32:]))
        f.seek(0)
        f.write(packet)


def damage_source(root):
    with open(os.path.join(root, "a.bin"), "r+b") as f:
        f.seek(50)
        f.write(b"?")


for label, damage in [("a recovery block", damage_recovery_block),
                      ("a source file", damage_source)]:
    CASES.append({"name": "the checker finds " + label, "args": ["c", "-q", "-c2", "set", "a.bin"],
                  "files": ONE, "code": 0, "stdout": "Opening: a.bin\nDone\n",
                  "check": expect_checker_failure(damage)})

# --------------------------------------------------------------------------------------------
# Refusals: exit code 3 and no file made.

THREE = {"a": "1", "b": "2", "c": "3"}
refuse("block count below the file count", ["c", "-b2", "set", "a", "b", "c"], THREE, 3,
       "Block count (2) cannot be smaller than the number of files(3). \n")
refuse("block size too small", ["c", "-s4", "set", "f.bin"], {"f.bin": data(200000, 8)}, 3,
       "Block size is too small. It would require 50000blocks.\n")
refuse("too many recovery blocks", ["c", "-rg1", "-b100", "set", "h.bin"], HUNDRED, 3,
       "Too many recovery blocks requested.\n")
refuse("first block too high", ["c", "-s4", "-r100", "-f32768", "set", "f.bin"],
       {"f.bin": data(131072, 4)}, 3, "First recovery block number is too high.\n")
refuse("too many recovery files", ["c", "-c3", "-n4", "set", "a.bin"], ONE, 3,
       "Too many recovery files specified.\n")
refuse("too many uniform recovery files", ["c", "-u", "-c3", "-n4", "set", "a.bin"], ONE, 3,
       "Too many recovery files specified.\n")
# A target size that leaves one block for three files: the refusal is printed once.
refuse("too many recovery files for a target size", ["c", "-b100", "-rk1", "-n3", "set", "h.bin"],
       HUNDRED, 3, "Too many recovery files specified.\n", stdout="\n")

# --------------------------------------------------------------------------------------------
# File errors: exit code 6, and the recovery files of the run are not left behind.

# A recovery file may not replace a source file, for example the index file of an earlier run.
refuse("a recovery file that is a source file", ["c", "-q", "-c1", "set", "set.par2", "a.bin"],
       {"set.par2": "old index\n", "a.bin": data(100, 1)}, 6,
       "Could not create {dir}/set.par2: it is one of the source files.\n",
       stdout="Opening: set.par2\nOpening: a.bin\n")
refuse("a recovery file that is a source file under another name",
       ["c", "-q", "-c1", "set", "data"], {"data": data(100, 1),
                                           "set.vol0+1.par2": {"symlink": "data"}}, 6,
       "Could not create {dir}/set.vol0+1.par2: it is one of the source files.\n",
       stdout="Opening: data\n")
# The volumes are made first; when the index file cannot be made they are removed again.
refuse("the index file cannot be made", ["c", "-q", "-c2", "set", "a.bin"],
       {"a.bin": data(100, 1), "set.par2": {"dir": True}}, 6,
       "Could not create {dir}/set.par2: Is a directory\n", stdout="Opening: a.bin\n")
refuse("a path through a regular file", ["c", "-q", "-B{dir}", "-c1", "a.bin/set", "a.bin"],
       ONE, 6, "Could not create {dir}/a.bin/set.vol0+1.par2: Not a directory\n",
       stdout="Opening: a.bin\n")
# A FIFO named as a source file is passed over as no regular file and never opened: an open
# would wait for a writer.
create("a FIFO named as a source file", ["c", "-q", "-c1", "set", "a.bin", "fifo"],
       {"a.bin": data(100, 1)}, "set.par2", ["set.vol0+1.par2"],
       setup=lambda root, run: os.mkfifo(os.path.join(root, "fifo")), timeout=20,
       stdout="Ignoring non-existent source file: {dir}/fifo\nOpening: a.bin\nDone\n")
# A FIFO under a recovery file's name that nobody reads: the create fails at once instead of
# waiting for a reader, and the FIFO stays.
CASES.append({"name": "a FIFO under the index file's name", "args": ["c", "-q", "-c1", "set", "a.bin"],
              "files": {"a.bin": data(100, 1)},
              "setup": lambda root, run: os.mkfifo(os.path.join(root, "set.par2")),
              "code": 6, "stdout": "Opening: a.bin\n", "timeout": 20,
              "stderr": "Could not create {dir}/set.par2: No such device or address\n"})
CASES.append({"name": "a full disk", "args": ["c", "-q", "-c1", "set", "a.bin"],
              "files": {"a.bin": data(100, 1), "set.vol0+1.par2": {"symlink": "/dev/full"}},
              "code": 6, "stdout": "Opening: a.bin\n",
              "stderr": "Could not set end of file of {dir}/set.vol0+1.par2: "
                        "No space left on device\n",
              "after": {"set.vol0+1.par2": None}})

# --------------------------------------------------------------------------------------------
# Ten thousand source files, one block each.

create("10000 source files", ["c", "-q", "-b10000", "-c1", "set", "many/*"],
       {"many/f%05d" % i: data(1 + i % 8, i) for i in range(10000)}, "set.par2",
       ["set.vol0+1.par2"], stdout_re="(Opening: many/f\\d{5}\n){10000}Done\n")
