"""Verifying PAR2 sets that korvane created, intact and damaged in every way the scan must tell
apart, at each noise level; the set found from its files by name; data skipping; the purge after
a clean verification; sets with hostile or impossible packets. A verification writes nothing,
so every case's tree must be unchanged unless it names the purged files."""

import os
import struct

from par2sets import (TYPE_IFSC, TYPE_RECV, Forged, append, cut, data, delete, flip, lines_re, md5,
                      packet, put, rename, scatter, swap, with_set, write)

CASES = []

LOAD_QUIET = ['Loading "set.par2".', 'Loading "set.vol0+8.par2".', 'Loading "set.par2".']
LOAD_NORMAL = [
    'Loading "set.par2".', "Loaded 8 new packets",
    'Loading "set.vol0+8.par2".', "Loaded 8 new packets including 8 recovery blocks",
    'Loading "set.par2".', "No new packets found",
    "",
    "There are 3 recoverable files and 0 other files.",
    "The block size used was 1024 bytes.",
    "There are a total of 16 data blocks.",
    "The total size of the data files is 15001 bytes.",
    "",
    "Verifying source files:",
    "",
]
ALL_FOUND = ['Target: "a.bin" - found.', 'Target: "b.bin" - found.', 'Target: "c.bin" - found.']
CORRECT = "All files are correct, repair is not required."
EXTRA = ["", "Scanning extra files:", ""]


def quiet(name, setup, lines, code, args=(), options=(), **extra):
    CASES.append(dict(name=name, setup=setup, args=["v", "-q"] + list(options) + ["set.par2"] +
                      list(args), code=code,
                      stdout="".join(l + "\n" for l in LOAD_QUIET + lines), **extra))


def normal(name, setup, lines, code, args=(), level=(), **extra):
    CASES.append(dict(name=name, setup=setup, args=["v"] + list(level) + ["set.par2"] + list(args),
                      code=code, stdout_re=lines_re(LOAD_NORMAL + lines), **extra))


def summary(*counts, found, missing, excess=None):
    """The Normal summary of a repairable set with eight recovery blocks."""
    lines = ["", "Repair is required."] + list(counts) + [
        "You have %d out of 16 data blocks available." % found,
        "You have 8 recovery blocks available.", "Repair is possible.",
        "You have an excess of %d recovery blocks." % (8 - missing)]
    lines.append("%d recovery blocks will be used to repair." % missing if missing else
                 "None of the recovery blocks will be used for the repair.")
    return lines


# ----------------------------------------------------------------------------------------------
# Intact, at every noise level. A line that follows an open progress line at Verbose starts
# with a line end, shown here as an empty line.

quiet("intact", with_set(), ALL_FOUND + ["", CORRECT], 0)
normal("intact at normal level", with_set(), ALL_FOUND + ["", CORRECT], 0)
normal("intact at verbose level", with_set(), ALL_FOUND + ["", CORRECT], 0, level=["-v"])
CASES.append(dict(name="intact when silent", setup=with_set(), args=["v", "-q", "-q", "set.par2"],
                  code=0))
CASES.append(dict(
    name="intact at debug level", setup=with_set(), args=["v", "-v", "-v", "set.par2"], code=0,
    stdout_re=lines_re(
        ["[DEBUG] parfilename: set.par2", "[DEBUG] basepath: {dir}/"] + LOAD_NORMAL[:11] +
        ["[DEBUG] Prepare verification hashtable", "[DEBUG] compute window table"] +
        LOAD_NORMAL[11:] +
        sum([["[DEBUG] VerifySourceFiles ----", "[DEBUG] file: {dir}/%s" % n,
              "[DEBUG] name: %s" % n, "[DEBUG] targ: {dir}/%s" % n,
              "[DEBUG] ----------------------", "[DEBUG] matchcount: %d" % m, t]
             for n, m, t in zip(["a.bin", "b.bin", "c.bin"], [10, 5, 1], ALL_FOUND)], []) +
        ["", CORRECT])))

# ----------------------------------------------------------------------------------------------
# Damage that a repair can mend: exit code 1.

normal("a flipped byte", with_set(flip("a.bin", 5000)),
       ['Target: "a.bin" - damaged. Found 9 of 10 data blocks.'] + ALL_FOUND[1:] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=15, missing=1), 1)
normal("a flipped byte, verbose: the gap", with_set(flip("a.bin", 5000)),
       ["", "No data found between offset 4096 and 5120",
        'Target: "a.bin" - damaged. Found 9 of 10 data blocks.'] + ALL_FOUND[1:] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=15, missing=1), 1,
       level=["-v"])
normal("a flipped first byte, verbose", with_set(flip("b.bin", 0)),
       [ALL_FOUND[0], "", "No data found between offset 0 and 1024",
        'Target: "b.bin" - damaged. Found 4 of 5 data blocks.', ALL_FOUND[2]] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=15, missing=1), 1,
       level=["-v"])
normal("a cut", with_set(cut("b.bin", 3000)),
       [ALL_FOUND[0], 'Target: "b.bin" - damaged. Found 2 of 5 data blocks.', ALL_FOUND[2]] +
       EXTRA + summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=13,
                       missing=3), 1)
normal("an appended byte, verbose", with_set(append("a.bin", b"!")),
       ["", "No data found between offset 10000 and 10001",
        'Target: "a.bin" - damaged. Found 10 of 10 data blocks.'] + ALL_FOUND[1:] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=16, missing=0), 1,
       level=["-v"])
normal("an appended byte after a single short block", with_set(append("c.bin", b"y")),
       ALL_FOUND[:2] + ['File: "c.bin" - no data found.'] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=15, missing=1), 1)
normal("a deleted file", with_set(delete("b.bin")),
       [ALL_FOUND[0], 'Target: "b.bin" - missing.', ALL_FOUND[2]] + EXTRA +
       summary("1 file(s) are missing.", "2 file(s) are ok.", found=11, missing=5), 1)
normal("a renamed file given as an extra file", with_set(rename("a.bin", "a.renamed")),
       ['Target: "a.bin" - missing.'] + ALL_FOUND[1:] + EXTRA +
       ['File: "a.renamed" - is a match for "a.bin".'] +
       summary("1 file(s) have the wrong name.", "2 file(s) are ok.", found=16, missing=0), 1,
       args=["a.renamed"])
quiet("a target also given as an extra file is scanned once", with_set(), ALL_FOUND + ["", CORRECT],
      0, args=["a.bin", "b.bin"])
normal("swapped contents", with_set(swap("a.bin", "b.bin")),
       ['Target: "a.bin" - is a match for "b.bin".', 'Target: "b.bin" - is a match for "a.bin".',
        ALL_FOUND[2]] + EXTRA +
       summary("2 file(s) have the wrong name.", "1 file(s) are ok.", found=16, missing=0), 1)
normal("blocks of one file scattered into another",
       with_set(delete("a.bin"), scatter("junk.bin", [("a.bin", 2), ("a.bin", 5), ("a.bin", 6)])),
       ['Target: "a.bin" - missing.'] + ALL_FOUND[1:] + EXTRA +
       ['File: "junk.bin" - found 3 of 10 data blocks from "a.bin".'] +
       summary("1 file(s) are missing.", "2 file(s) are ok.", found=9, missing=7), 1,
       args=["junk.bin"])
normal("blocks inside a damaged target", with_set(scatter("b.bin", [("a.bin", 1), ("b.bin", 3)])),
       [ALL_FOUND[0], 'Target: "b.bin" - damaged. Found 1 of 5 data blocks.', ALL_FOUND[2]] + EXTRA +
       summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=12, missing=4), 1)

# ----------------------------------------------------------------------------------------------
# Too much damage: exit code 2, for verify and repair alike.

NOT_POSSIBLE = ["", "Repair is required.", "Repair is not possible."]
quiet("too much damage", with_set(delete("a.bin")),
      ['Target: "a.bin" - missing.'] + ALL_FOUND[1:] + NOT_POSSIBLE +
      ["You need 2 more recovery blocks to be able to repair."], 2)
normal("blocks of several files scattered, too few to repair",
       with_set(delete("a.bin"), delete("b.bin"), scatter("junk.bin", [("a.bin", 2), ("b.bin", 1)])),
       ['Target: "a.bin" - missing.', 'Target: "b.bin" - missing.', ALL_FOUND[2]] + EXTRA +
       ['File: "junk.bin" - found 2 data blocks from several target files.', "",
        "Repair is required.", "2 file(s) are missing.", "1 file(s) are ok.",
        "You have 3 out of 16 data blocks available.", "You have 8 recovery blocks available.",
        "Repair is not possible.", "You need 5 more recovery blocks to be able to repair."], 2,
       args=["junk.bin"])
CASES.append(dict(name="too much damage when repairing, silent", setup=with_set(delete("a.bin")),
                  args=["r", "-q", "-q", "set.par2"], code=2))

# ----------------------------------------------------------------------------------------------
# Finding the set's files.

CASES.append(dict(
    name="the set from its volume when the index file is missing",
    setup=with_set(delete("set.par2")), args=["v", "-q", "set.vol0+8.par2"], code=0,
    stdout="".join(l + "\n" for l in ['Loading "set.vol0+8.par2".'] * 2 + ALL_FOUND + ["", CORRECT])))
CASES.append(dict(
    name="volumes found by both name patterns",
    setup=with_set(rename("set.vol0+8.par2", "set.vol0+8.PAR2"), delete("b.bin")),
    args=["v", "-q", "set.par2"], code=1,
    stdout="".join(l + "\n" for l in ['Loading "set.par2".', 'Loading "set.vol0+8.PAR2".',
                                      'Loading "set.par2".', ALL_FOUND[0], 'Target: "b.bin" - missing.',
                                      ALL_FOUND[2], "", "Repair is required.", "Repair is possible."])))
CASES.append(dict(
    name="a volume given as an extra file", setup=with_set(rename("set.vol0+8.par2", "vol.par2")),
    args=["v", "-q", "set.par2", "vol.par2"], code=0,
    stdout="".join(l + "\n" for l in ['Loading "set.par2".', 'Loading "set.par2".',
                                      'Loading "vol.par2".'] + ALL_FOUND + ["", CORRECT])))
CASES.append(dict(name="no main packet", files={"set.par2": "not a recovery set\n"},
                  args=["v", "-q", "set.par2"], code=4,
                  stdout='Loading "set.par2".\nLoading "set.par2".\n',
                  stderr="Main packet not found.\n"))

# Only regular files are read. A FIFO under a target name would make the open wait for a
# writer; it, and a device, count as a target that cannot be opened (the timeout fails a hang).
def fifo(name):
    return lambda root: os.mkfifo(os.path.join(root, name))


def device_link(name):
    return lambda root: os.symlink("/dev/zero", os.path.join(root, name))


NOT_OPENED = [ALL_FOUND[0], ALL_FOUND[1], 'Target: "c.bin" - missing.', "", "Repair is required.",
              "Repair is possible."]
quiet("a FIFO under a target name is not opened", with_set(delete("c.bin"), fifo("c.bin")),
      NOT_OPENED, 1, timeout=20)
quiet("a device under a target name is not read", with_set(delete("c.bin"), device_link("c.bin")),
      NOT_OPENED, 1, timeout=20)

# ----------------------------------------------------------------------------------------------
# Data skipping: after 64 fruitless positions the scan jumps 896 bytes, then 128 positions
# before each further jump.

for name, leeway, skipped in [("data skipping", "-S64", 896), ("data skipping past a block", "-S2", 1020)]:
    normal(name, with_set(flip("a.bin", 10)),
           ['Target: "a.bin" - damaged. Found 9 of 10 data blocks.',
            "%d bytes of data were skipped whilst scanning." % skipped,
            "If there are not enough blocks found to repair: try again with the -N option."] +
           ALL_FOUND[1:] + EXTRA +
           summary("1 file(s) exist but are damaged.", "2 file(s) are ok.", found=15, missing=1), 1,
           level=["-N", leeway])

# ----------------------------------------------------------------------------------------------
# The purge after a clean verification deletes this set's recovery files and nothing else.

PURGE = ["", "Purge par files.", 'Remove "set.vol0+8.par2".', 'Remove "set.par2".']
quiet("-p after a clean verify", with_set(), ALL_FOUND + ["", CORRECT] + PURGE, 0, options=["-p"],
      after={"set.par2": None, "set.vol0+8.par2": None})


def two_sets(root, run):
    with_set(par="set.other.par2", options=["-s512", "-c2", "-n1"])(root, run)
    os.rename(os.path.join(root, "a.bin"), os.path.join(root, "other.a"))
    with_set()(root, run)


CASES.append(dict(name="-p keeps another set's files that share the base name", setup=two_sets,
                  args=["v", "-q", "-q", "-p", "set.par2"], code=0,
                  after={"set.par2": None, "set.vol0+8.par2": None}))
quiet("no purge when repair is needed", with_set(delete("b.bin")),
      [ALL_FOUND[0], 'Target: "b.bin" - missing.', ALL_FOUND[2], "", "Repair is required.",
       "Repair is possible."], 1, options=["-p"])

# ----------------------------------------------------------------------------------------------
# Hostile and impossible sets: refused with a message and an exit code, nothing written.

HOSTILE_NAMES = [b"../up", b"/abs/x", b"a\\..\\b", b"c\x01d"]


def forged(name, set_):
    return lambda root, run: write(root, name, set_.bytes())


CASES.append(dict(
    name="hostile names stay below the base path",
    setup=forged("sub/h.par2", Forged([(n, b"") for n in HOSTILE_NAMES], 64, recovery=False)),
    args=["v", "-q", "sub/h.par2"], code=1,
    stdout="".join(l + "\n" for l in ['Loading "h.par2".', 
        'Target: "/abs/x" - missing.', 'Target: "a/b" - missing.', 'Target: "c01d" - missing.',
        'Target: "up" - missing.', "", "Repair is required.", "Repair is possible."])))
CASES.append(dict(
    name="a block size that cannot be buffered",
    setup=forged("h.par2", Forged([(b"f", b"0123456789")], 64, mainblocksize=1 << 63,
                                  recovery=False)),
    args=["v", "h.par2"], code=8, stderr="Could not allocate buffer memory.\n",
    stdout_re=lines_re(['Loading "h.par2".', "Loaded 3 new packets", 'Loading "h.par2".',
                        "No new packets found", "", "Incorrectly sized verification packet"][:5] + [
        "There are 1 recoverable files and 0 other files.",
        "The block size used was 9223372036854775808 bytes."]).replace(
        lines_re([""]), "\n", 0)))
CASES.append(dict(
    name="a file length beyond any block array",
    setup=forged("h.par2", Forged([(b"f", b"", 1 << 62)], 4, verification=False, recovery=False)),
    args=["v", "-q", "h.par2"], code=8, stdout='Loading "h.par2".\nLoading "h.par2".\n',
    stderr="Could not allocate buffer memory.\n"))

# Memory follows the data, never what the packets claim: each run is made under a limit of
# address space far below what the claims would take, and once more without it, and both give
# the same result. A block size of 2^30 + 512 would have the checksummer hold two blocks (2 GiB)
# for a file of 6000 bytes; a file length of 2^28 at block size 4 would take 2^26 block entries,
# more than any set can hold. The sanitizer tree runs them without the limit (the runner's
# --no-vmlimit), as its runtime reserves far more address space than that.
VMLIMIT_KIB = 256 * 1024
HUGE_BLOCK = (1 << 30) + 512
SMALL = data(7, 6000)


def huge_block_set(root, run):
    set_ = Forged([(b"f.bin", SMALL)], 64, verification=False, mainblocksize=HUGE_BLOCK,
                  recovery=False)
    fileid = set_.critical[0][1][:16]
    # One verification entry, as the claimed block size gives; its checksums match no window.
    entry = packet(set_.setid, TYPE_IFSC, fileid + md5(b"no block") + struct.pack("<I", 12345))
    write(root, "set.par2", set_.bytes() + entry)
    write(root, "f.bin", SMALL)


def claimed_length_set(length):
    set_ = Forged([(b"f.bin", b"", length)], 4, verification=False, recovery=False)
    return lambda root, run: write(root, "set.par2", set_.bytes())


def refused(total):
    return "The recovery set claims %d data blocks, more than the 32768 a set can hold.\n" % total


LOADED = 'Loading "set.par2".\nLoading "set.par2".\n'
NOT_POSSIBLE = ("\nRepair is required.\nRepair is not possible.\n"
                "You need 1 more recovery blocks to be able to repair.\n")
for name, setup, operation, code, stdout, stderr in (
        ("a block size far beyond the file", huge_block_set, "r", 2,
         LOADED + 'File: "f.bin" - no data found.\n' + NOT_POSSIBLE, ""),
        ("32768 claimed blocks are accepted", claimed_length_set(4 * 32768), "v", 2,
         LOADED + 'Target: "f.bin" - missing.\n' + NOT_POSSIBLE.replace(
             "1 more recovery blocks", "32768 more recovery blocks"), ""),
        ("32769 claimed blocks are refused", claimed_length_set(4 * 32768 + 1), "v", 6, LOADED,
         refused(32769)),
        ("a file length of 2^28 at block size 4 is refused", claimed_length_set(1 << 28), "r", 6,
         LOADED, refused(1 << 26))):
    for limited in (True, False):
        case = dict(name=name + (", under a memory limit" if limited else ""), setup=setup,
                    args=[operation, "-q", "set.par2"], code=code, stdout=stdout, stderr=stderr)
        if limited:
            case["vmlimit"] = VMLIMIT_KIB
        CASES.append(case)

# Files the recovery data does not cover are scanned and reported, and never counted.
OTHER = Forged([(b"r.bin", b"r" * 100), (b"n.bin", b"n" * 100)], 64, recoverable=1)
CASES.append(dict(
    name="a file outside the recovery data is reported only",
    setup=lambda root, run: (write(root, "set.par2", OTHER.bytes()), write(root, "r.bin", b"r" * 100),
                             write(root, "n.bin", b"n" * 99)),
    args=["v", "-q", "set.par2"], code=0,
    stdout='Loading "set.par2".\nLoading "set.par2".\nFile: "n.bin" - no data found.\n'
           'Target: "r.bin" - found.\n\nAll files are correct, repair is not required.\n'))
CASES.append(dict(
    name="an intact file outside the recovery data is a perfect match",
    setup=lambda root, run: (write(root, "set.par2", OTHER.bytes()), write(root, "r.bin", b"r" * 100),
                             write(root, "n.bin", b"n" * 100)),
    args=["v", "-q", "set.par2"], code=0,
    stdout='Loading "set.par2".\nLoading "set.par2".\nFile: "n.bin" - no data found.\n'
           '{dir}/n.bin is a perfect match for n.bin\n'
           'Target: "r.bin" - found.\n\nAll files are correct, repair is not required.\n'))

# The same over a file long enough that its scan stops at many progress lines: its digests are
# still taken whole, though no block of it is found.
LONG_OTHER = Forged([(b"r.bin", b"r" * 100), (b"n.bin", data(9, 200000))], 64, recoverable=1)
CASES.append(dict(
    name="a long intact file outside the recovery data is a perfect match",
    setup=lambda root, run: (write(root, "set.par2", LONG_OTHER.bytes()),
                             write(root, "r.bin", b"r" * 100), write(root, "n.bin", data(9, 200000))),
    args=["v", "set.par2"], code=0,
    stdout_re=r'(?s).*(Scanning: "n\.bin": [0-9.]+%\r){100}.*File: "n\.bin" - no data found\.\n'
              r'{dir}/n\.bin is a perfect match for n\.bin\n.*'
              r'All files are correct, repair is not required\.\n'))

# File ids the main packet lists without any description.
UNKNOWN = Forged([(b"r.bin", b"r" * 100), (b"s.bin", b"s" * 10)], 64, recoverable=3,
                 unknown_ids=[(1, b"\x01" * 16), (3, b"\x02" * 16)])
CASES.append(dict(
    name="recoverable and other files without details",
    setup=lambda root, run: (write(root, "set.par2", UNKNOWN.bytes()), write(root, "r.bin", b"r" * 100),
                             write(root, "s.bin", b"s" * 10)),
    args=["v", "-q", "set.par2"], code=6,
    stdout='Loading "set.par2".\nLoading "set.par2".\nTarget: "r.bin" - found.\n'
           'Target: "s.bin" - found.\n',
    stderr="No details available for recoverable file number 2.\nRecovery will not be possible.\n"
           "No details available for non-recoverable file number 1\n"))

# The progress line of a scan: printed when the tenths of a percent change, with a name of more
# than 56 characters shortened to its first and last 28.
LONG_NAME = "n" * 20 + "-" * 17 + "e" * 16 + ".bin"
CASES.append(dict(
    name="scan progress and the short name",
    setup=with_set(sources={"p.bin": data(3, 2048), LONG_NAME: data(4, 3072)},
                   options=["-s1024", "-c1", "-n1"]),
    args=["v", "set.par2"], code=0,
    stdout_re=r"(?s).*\nVerifying source files:\n\n"
              r'Scanning: "nnnnnnnnnnnnnnnnnnnn--------\.\.\.--------eeeeeeeeeeeeeeee\.bin": 33\.3%\r'
              r'Scanning: "nnnnnnnnnnnnnnnnnnnn--------\.\.\.--------eeeeeeeeeeeeeeee\.bin": 66\.6%\r'
              r'Target: "' + LONG_NAME + r'" - found\.\n'
              r'Scanning: "p\.bin": 50\.0%\rTarget: "p\.bin" - found\.\n'
              r"\nAll files are correct, repair is not required\.\n"))

# Packets that disagree with the main packet are reported on standard error and dropped: a
# recovery block of the wrong size is not counted; a record whose verification packet has the
# wrong block count is dropped whole, so its slot is empty and the run ends with a file error.
# Two records with the same target name: the second is a duplicate, also a file error.
V = data(31, 100)
V_ID = md5(md5(V) + struct.pack("<Q", len(V)) + b"v.bin")
SIZES = Forged([(b"v.bin", V), (b"w.bin", data(32, 50))], 64, verification=False)
WRONG_SLICE = Forged([(b"v.bin", V)], 128)
DUPLICATE = Forged([(b"x", V), (b"x", data(32, 50))], 128)
CASES.append(dict(
    name="a recovery block of the wrong size is dropped",
    setup=lambda root, run: write(root, "set.par2", WRONG_SLICE.bytes() + packet(
        WRONG_SLICE.setid, TYPE_RECV, struct.pack("<I", 3) + b"\0" * 124)),
    args=["v", "set.par2"], code=1,
    stdout_re=lines_re([
        'Loading "set.par2".', "Loaded 5 new packets including 2 recovery blocks",
        'Loading "set.par2".', "No new packets found", "",
        "There are 1 recoverable files and 0 other files.", "The block size used was 128 bytes.",
        "There are a total of 1 data blocks.", "The total size of the data files is 100 bytes.",
        "", "Verifying source files:", "", 'Target: "v.bin" - missing.'] + EXTRA + [
        "", "Repair is required.", "1 file(s) are missing.",
        "You have 0 out of 1 data blocks available.", "You have 1 recovery blocks available.",
        "Repair is possible.", "1 recovery blocks will be used to repair."]),
    stderr="Incorrect sized recovery block for exponent 3 discarded\n"))
CASES.append(dict(
    name="a verification packet of the wrong block count drops its record",
    setup=lambda root, run: (write(root, "set.par2", SIZES.bytes() + packet(
        SIZES.setid, TYPE_IFSC, V_ID + b"\0" * 60)), write(root, "v.bin", V),
        write(root, "w.bin", data(32, 50))),
    args=["v", "-q", "set.par2"], code=6,
    stdout='Loading "set.par2".\nLoading "set.par2".\n{dir}/w.bin is a perfect match for w.bin\n',
    stderr='Incorrectly sized verification packet for "v.bin" discarded\n'
           "No details available for recoverable file number 1.\nRecovery will not be possible.\n"))
# A protected file that bears the recovery file's own name is a duplicate, whether the recovery
# file is named by a relative or an absolute name.
SELF = Forged([(b"set.par2", b"not the recovery file"), (b"w.bin", data(33, 50))], 64)
for label, parname, loads in [("a relative", "set.par2", 2), ("an absolute", "{dir}/set.par2", 1)]:
    for operation in ["v", "r"]:
        CASES.append(dict(
            name="a target that is the recovery file, named by %s name (%s)" % (label, operation),
            setup=lambda root, run: (write(root, "set.par2", SELF.bytes()),
                                     write(root, "w.bin", data(33, 50))),
            args=[operation, "-q", parname], code=6,
            stdout='Loading "set.par2".\n' * loads + 'Target: "w.bin" - found.\n',
            stderr="Source file set.par2 is a duplicate.\n"))
CASES.append(dict(
    name="two records with one target name",
    setup=lambda root, run: (write(root, "set.par2", DUPLICATE.bytes()), write(root, "x", V)),
    args=["v", "-q", "set.par2"], code=6,
    # Which of the two is verified first is not fixed.
    stdout_re=r'Loading "set\.par2"\.\nLoading "set\.par2"\.\nTarget: "x" - [^\n]*\n',
    stderr="Source file x is a duplicate.\n"))

# ----------------------------------------------------------------------------------------------
# Equal blocks. A file of zeros at block size 4 is one key for every block: after damage the scan
# takes the first block of the file not yet found wherever the zeros go on, so blocks are found
# one to three bytes late; a copy given as an extra file then holds only the two blocks left, and
# nothing more is taken from the rest of its zeros.

ZEROS = {"z.bin": bytes(4000)}
ZEROS_SET = dict(sources=ZEROS, options=["-s4", "-c8", "-n1"])
ZEROS_DAMAGED = [flip("z.bin", 10), flip("z.bin", 2001), flip("z.bin", 3999)]
ZEROS_FOUND = 'Target: "z.bin" - damaged. Found 998 of 1000 data blocks.'
NEEDED = ["", "Repair is required.", "Repair is possible."]
quiet("a file of zeros at block size 4", with_set(**ZEROS_SET),
      ['Target: "z.bin" - found.', "", CORRECT], 0)
quiet("a file of zeros at block size 4, damaged in three places",
      with_set(*ZEROS_DAMAGED, **ZEROS_SET), [ZEROS_FOUND] + NEEDED, 1)
quiet("a copy of the zeros holds only the blocks not yet found",
      with_set(*ZEROS_DAMAGED, put("y.bin", bytes(4000)), **ZEROS_SET),
      [ZEROS_FOUND, 'File: "y.bin" - found 2 of 1000 data blocks from "z.bin".'] + NEEDED, 1,
      args=["y.bin"])

# Two files of zeros, both missing, and one copy of zeros as long as both: the scan takes the
# blocks of one file and then, once that file has none left, those of the other; the zeros
# beyond them yield nothing.
quiet("one copy of zeros holds the blocks of two files of zeros",
      with_set(delete("z.bin"), delete("w.bin"), put("y.bin", bytes(4800)),
               sources={"z.bin": bytes(4000), "w.bin": bytes(400)}, options=["-s4", "-c8", "-n1"]),
      ['Target: "w.bin" - missing.', 'Target: "z.bin" - missing.',
       'File: "y.bin" - found 1100 data blocks from several target files.'] + NEEDED, 1,
      args=["y.bin"])

# Holes in a file of twenty blocks whose block 5 is zeros. A hole of zeros after block 5 has been
# found, or of copies of a block already found, yields nothing; a hole of zeros before it is
# where block 5 is found, and block 5 in its own place is then passed over.
HOLED = bytearray(data(7, 20 * 1024))
HOLED[5 * 1024:6 * 1024] = bytes(1024)
HOLED = bytes(HOLED)


def hole(start, content):
    return lambda root: write(root, "h.bin", HOLED[:start] + content + HOLED[start + len(content):])


for name, damage, gaps, found in [
        ("a hole of zeros after the block of zeros", hole(10240, bytes(3072)),
         [(10240, 13312)], 17),
        ("a hole of zeros before the block of zeros", hole(2048, bytes(2048)),
         [(3072, 4096), (5120, 6144)], 18),
        ("a hole of copies of a block already found", hole(10240, HOLED[7168:8192] * 3),
         [(10240, 13312)], 17)]:
    CASES.append(dict(
        name=name, setup=with_set(damage, sources={"h.bin": HOLED}), args=["v", "-v", "set.par2"],
        code=1, stdout_re=lines_re(
            sum([["", "No data found between offset %d and %d" % gap] for gap in gaps], []) +
            ['Target: "h.bin" - damaged. Found %d of 20 data blocks.' % found]).join(
                [r"(?s:.*?)", r"(?s:.*)"])))
