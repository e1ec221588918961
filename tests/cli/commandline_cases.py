"""Command line of korvane: requests, program names, operation words, every refusal
of the option table, the recovery-file refusals and strange argument vectors.

None of these cases reaches an engine: each ends in the parser, with exit code 0 for a request
and 3 for a refusal, and the runner checks that the directory is left untouched. Command lines
that are accepted and reach the dispatch are in commandline_dispatch_cases.py.
"""

from texts import NOTICE, NOTICE_LAYOUT_RE, USAGE, VERSION

CASES = []

# A directory with a little of everything, for cases that need files to exist.
SAMPLE = {
    "a.bin": "alpha\n",
    "empty.bin": "",
    "notes.txt": "not a recovery file\n",
    "sub/b.bin": "beta\n",
    "emptydir": {"dir": True},
}


def case(name, args, code, stdout="", stderr="", program="korvane", files=None, **extra):
    c = {"name": name, "args": args, "code": code, "stdout": stdout, "stderr": stderr,
         "program": program, "files": SAMPLE if files is None else files}
    c.update(extra)
    for stream in ("stdout", "stderr"):
        if stream + "_re" in c:
            del c[stream]
    CASES.append(c)


def refuse(name, args, message, **extra):
    """A command line refused with one message on standard error (or none), exit code 3."""
    if isinstance(message, str) and message and not message.endswith("\n"):
        message += "\n"
    case(name, args, 3, stderr=message, **extra)


# --------------------------------------------------------------------------------------------
# First-argument requests (exit code 0) and what is no request.

for name, args in [
    ("version -V", ["-V"]),
    ("version -Vx", ["-Vx"]),
    ("version -Version", ["-Version"]),
    ("version with further arguments", ["-V", "c", "x.par2", "-b0"]),
]:
    case(name, args, 0, stdout=VERSION)
case("version -V as korvanecreate", ["-V"], 0, stdout=VERSION, program="korvanecreate")

case("notice -VV", ["-VV"], 0, stdout=VERSION + NOTICE)
case("notice -VVx keeps the layout", ["-VVx"], 0, stdout_re=NOTICE_LAYOUT_RE)
case("notice -VV as korvaneverify", ["-VV", "x"], 0, stdout=VERSION + NOTICE,
     program="korvaneverify")

for name, args in [
    ("help -h", ["-h"]),
    ("help -help", ["-help"]),
    ("help -hx", ["-hx"]),
    ("help --help", ["--help"]),
    ("help --HELP", ["--HELP"]),
    ("help --hElP with further arguments", ["--hElP", "c", "x"]),
]:
    case(name, args, 0, stdout=USAGE)
case("help -h as korvanerepair", ["-h"], 0, stdout=USAGE, program="korvanerepair")

refuse("-version is no request, alone", ["-version"], "Not enough command line arguments.")
refuse("-version is no request", ["-version", "x.par2"], "Invalid operation specified: -version")
refuse("--helpme is no request, alone", ["--helpme"], "Not enough command line arguments.")
refuse("--helpme is an operation word", ["--helpme", "x"], "Invalid operation specified: --helpme")
refuse("-H is no request", ["-H", "x"], "Invalid operation specified: -H")
refuse("-v is no request", ["-v", "x"], "Invalid operation specified: -v")

# After the operation word the same arguments are options.
case("-h after the operation word", ["c", "-h"], 3, stdout=USAGE)
case("-h after the operation word, verify", ["v", "-h", "set.par2"], 3, stdout=USAGE)
case("-help after the operation word", ["r", "-help"], 3, stdout=USAGE)
refuse("-V after the operation word", ["c", "-V"], "Invalid option specified: -V")
refuse("-VV after the operation word", ["v", "-VV"], "Invalid option specified: -VV")
refuse("--help after the operation word ends the options", ["c", "--help"],
       "You must specify a Recovery file.")
refuse("--help then -h is the recovery file", ["c", "--help", "-h"],
       "You must specify a list of files when creating.")

# --------------------------------------------------------------------------------------------
# Too few arguments and the operation word.

refuse("no arguments", [], "Not enough command line arguments.")
refuse("operation word alone", ["c"], "Not enough command line arguments.")
refuse("recovery file alone", ["x.par2"], "Not enough command line arguments.")
refuse("empty first argument alone", [""], "Not enough command line arguments.")

# The operation is shown by a refusal that only create gives (-b0), or only verify and repair.
for word in ["c", "C", "create", "CREATE", "Create", "cReAtE"]:
    refuse("operation word %s" % word, [word, "-b0"], "Invalid block count option: -b0")
for word in ["v", "V", "verify", "VERIFY", "r", "R", "repair", "Repair"]:
    refuse("operation word %s" % word, [word, "-b5"], "Cannot specify block count unless creating.")
for word in ["cr", "creat", "created", "x", "verif", "repairs", "rr", "-", "--", "-c", "c "]:
    refuse("operation word %r refused" % word, [word, "x"], "Invalid operation specified: " + word)
refuse("empty operation word", ["", "x"], "Invalid operation specified: ")
refuse("non-UTF-8 operation word", [b"\xff\xfe", "x"], b"Invalid operation specified: \xff\xfe\n")

# --------------------------------------------------------------------------------------------
# Program names.

refuse("korvanecreate with no arguments", [], "You must specify a Recovery file.",
       program="korvanecreate")
refuse("korvaneverify with no arguments", [], "You must specify a Recovery file.",
       program="korvaneverify")
refuse("korvanerepair with no arguments", [], "You must specify a Recovery file.",
       program="korvanerepair")
refuse("korvanecreate takes options at once", ["-b0"], "Invalid block count option: -b0",
       program="korvanecreate")
case("korvanecreate does not take an operation word", ["c", "x"], 3,
     stdout="Ignoring non-existent source file: {dir}/x\n",
     stderr="You must specify a list of files when creating.\n", program="korvanecreate")
refuse("korvaneverify refuses create options", ["-b5"],
       "Cannot specify block count unless creating.", program="korvaneverify")
for program in ["KORVANECREATE", "KorvaneCreate", "korvanecreate.exe", "KORVANECREATE.EXE",
                "korvanecreate.Exe"]:
    refuse("program name %s" % program, ["-b0"], "Invalid block count option: -b0",
           program=program)
for program in ["KORVANEVERIFY.EXE", "KorvaneRepair.exe"]:
    refuse("program name %s" % program, ["-b5"], "Cannot specify block count unless creating.",
           program=program)
# Names that select no operation: an operation word is needed.
for program in [".exe", "korvanecreate.exe.exe", "korvanecreateexe", "xkorvanecreate",
                "korvanecreat", "korvane.exe", "KORVANE"]:
    refuse("program name %s selects nothing" % program, [], "Not enough command line arguments.",
           program=program)
refuse("program name .exe with an operation word", ["c", "-b0"],
       "Invalid block count option: -b0", program=".exe")

# --------------------------------------------------------------------------------------------
# The option table: every refusal, in the order of its checks. A value that is accepted is shown
# by the refusal of the same option given again ("twice").

OPTIONS = [
    # -a
    ("-a ignored when verifying, nothing consumed", ["v", "-a", "x.par2"],
     "failed to set the main par file"),
    ("-a with a wildcard", ["c", "-a*.par2"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("-a with a wildcard, separate", ["c", "-a", "x?.par2", "a.bin"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("-a empty name", ["c", "-a", ""], "You must specify a Recovery file."),
    ("-a then no source file", ["c", "-aset.par2"], "You must specify a list of files when creating."),
    ("-a consumes an argument beginning with -", ["c", "-a", "-b0"],
     "You must specify a list of files when creating."),
    # -b
    ("-b unless creating", ["v", "-b5"], "Cannot specify block count unless creating."),
    ("-b twice", ["c", "-b5", "-b6"], "Cannot specify block count twice."),
    ("-b after -s", ["c", "-s4", "-b5"], "Cannot specify both block count and block size."),
    ("-b0", ["c", "-b0"], "Invalid block count option: -b0"),
    ("-b bare", ["c", "-b"], "Invalid block count option: -b"),
    ("-b32769", ["c", "-b32769"], "Invalid block count option: -b32769"),
    ("-b327690", ["c", "-b327690"], "Invalid block count option: -b327690"),
    ("-b12x", ["c", "-b12x"], "Invalid block count option: -b12x"),
    ("-b-1", ["c", "-b-1"], "Invalid block count option: -b-1"),
    ("-b huge", ["c", "-b" + "9" * 40], "Invalid block count option: -b" + "9" * 40),
    ("-b 2^32+1 does not wrap", ["c", "-b4294967297"], "Invalid block count option: -b4294967297"),
    ("-b32768 accepted", ["c", "-b32768", "-b1"], "Cannot specify block count twice."),
    ("-b leading zeros accepted", ["c", "-b0000000000001", "-b1"], "Cannot specify block count twice."),
    # -s
    ("-s unless creating", ["r", "-s4"], "Cannot specify block size unless creating."),
    ("-s twice", ["c", "-s4", "-s8"], "Cannot specify block size twice."),
    ("-s after -b", ["c", "-b5", "-s4"], "Cannot specify both block count and block size."),
    ("-s0", ["c", "-s0"], "Invalid block size option: -s0"),
    ("-s bare", ["c", "-s"], "Invalid block size option: -s"),
    ("-s12x", ["c", "-s12x"], "Invalid block size option: -s12x"),
    ("-s1022", ["c", "-s1022"], "Block size must be a multiple of 4."),
    ("-s4294967299 read, not a multiple of 4", ["c", "-s4294967299"],
     "Block size must be a multiple of 4."),
    ("-s4294967300 left over", ["c", "-s4294967300"], "Invalid block size option: -s4294967300"),
    ("-s huge", ["c", "-s" + "4" * 30], "Invalid block size option: -s" + "4" * 30),
    ("-s1024 accepted", ["c", "-s1024", "-s4"], "Cannot specify block size twice."),
    ("-s4294967296 accepted", ["c", "-s4294967296", "-s4"], "Cannot specify block size twice."),
    # -r
    ("-r unless creating", ["v", "-r5"], "Cannot specify redundancy unless creating."),
    ("-rk unless creating", ["r", "-rk5"], "Cannot specify redundancy unless creating."),
    ("-r twice", ["c", "-r5", "-r6"], "Cannot specify redundancy twice."),
    ("-r after -rk", ["c", "-rk1", "-r6"], "Cannot specify redundancy twice."),
    ("-rm after -r", ["c", "-r1", "-rm6"], "Cannot specify redundancy twice."),
    ("-r after -c", ["c", "-c5", "-r5"], "Cannot specify both redundancy and recovery block count."),
    ("-rg after -c", ["c", "-c5", "-rg1"], "Cannot specify both redundancy and recovery block count."),
    ("-r101", ["c", "-r101"], "Invalid redundancy option: -r101"),
    ("-r1000", ["c", "-r1000"], "Invalid redundancy option: -r1000"),
    ("-r5x", ["c", "-r5x"], "Invalid redundancy option: -r5x"),
    ("-rK10 (upper case is no size)", ["c", "-rK10"], "Invalid redundancy option: -rK10"),
    ("-r huge", ["c", "-r" + "1" * 50], "Invalid redundancy option: -r" + "1" * 50),
    ("-r0 after -n3", ["c", "-n3", "-r0"], "Cannot set redundancy to 0 and file count > 0"),
    ("-r bare after -n3", ["c", "-n3", "-r"], "Cannot set redundancy to 0 and file count > 0"),
    ("-r100 accepted", ["c", "-r100", "-r1"], "Cannot specify redundancy twice."),
    ("-r bare accepted", ["c", "-r", "-r1"], "Cannot specify redundancy twice."),
    ("-r0 then -n3 accepted", ["c", "-r0", "-n3", "-n3"], "Cannot specify recovery file count twice."),
    ("-rk10x accepted", ["c", "-rk10x", "-r1"], "Cannot specify redundancy twice."),
    ("-rg bare accepted", ["c", "-rg", "-c1"], "Cannot specify both recovery block count and redundancy."),
    ("-rk huge accepted", ["c", "-rk" + "9" * 60, "-r1"], "Cannot specify redundancy twice."),
    # -c
    ("-c unless creating", ["v", "-c5"], "Cannot specify recovery block count unless creating."),
    ("-c twice", ["c", "-c5", "-c6"], "Cannot specify recovery block count twice."),
    ("-c after -r", ["c", "-r5", "-c5"], "Cannot specify both recovery block count and redundancy."),
    ("-c32769", ["c", "-c32769"], "Invalid recoveryblockcount option: -c32769"),
    ("-c1x", ["c", "-c1x"], "Invalid recoveryblockcount option: -c1x"),
    ("-cx", ["c", "-cx"], "Invalid recoveryblockcount option: -cx"),
    ("-c 2^32 does not wrap to 0", ["c", "-c4294967296"], "Invalid recoveryblockcount option: -c4294967296"),
    ("-c huge", ["c", "-c" + "9" * 40], "Invalid recoveryblockcount option: -c" + "9" * 40),
    ("-c0 after -n3", ["c", "-n3", "-c0"], "Cannot set recoveryblockcount to 0 and file count > 0"),
    ("-c32768 accepted", ["c", "-c32768", "-c1"], "Cannot specify recovery block count twice."),
    ("-c bare accepted", ["c", "-c", "-c1"], "Cannot specify recovery block count twice."),
    # -f
    ("-f unless creating", ["r", "-f1"], "Cannot specify first block number unless creating."),
    ("-f twice", ["c", "-f5", "-f6"], "Cannot specify first block twice."),
    ("-f0 counts as not given", ["c", "-f0", "-f5", "-f6"], "Cannot specify first block twice."),
    ("-f32769", ["c", "-f32769"], "Invalid first block option: -f32769"),
    ("-f327680", ["c", "-f327680"], "Invalid first block option: -f327680"),
    ("-f1x", ["c", "-f1x"], "Invalid first block option: -f1x"),
    ("-f huge", ["c", "-f" + "7" * 40], "Invalid first block option: -f" + "7" * 40),
    ("-f32768 accepted", ["c", "-f32768", "-f1"], "Cannot specify first block twice."),
    # -u
    ("-u unless creating", ["v", "-u"], "Cannot specify uniform files unless creating."),
    ("-ux", ["c", "-ux"], "Invalid option: -ux"),
    ("-u twice", ["c", "-u", "-u"], "Cannot specify two recovery file size schemes."),
    ("-u after -l", ["c", "-l", "-u"], "Cannot specify two recovery file size schemes."),
    ("-u with -n2 accepted", ["c", "-u", "-n2", "-u"], "Cannot specify two recovery file size schemes."),
    # -l
    ("-l unless creating", ["r", "-l"], "Cannot specify limit files unless creating."),
    ("-lx", ["c", "-lx"], "Invalid option: -lx"),
    ("-l after -u", ["c", "-u", "-l"], "Cannot specify two recovery file size schemes."),
    ("-l twice", ["c", "-l", "-l"], "Cannot specify two recovery file size schemes."),
    ("-l after -n2", ["c", "-n2", "-l"], "Cannot specify limited size and number of files at the same time."),
    ("-n2 after -l", ["c", "-l", "-n2"], "Cannot specify limited size and number of files at the same time."),
    # -n
    ("-n unless creating", ["v", "-n2"], "Cannot specify recovery file count unless creating."),
    ("-n twice", ["c", "-n2", "-n3"], "Cannot specify recovery file count twice."),
    ("-n3 after -c0", ["c", "-c0", "-n3"], "Cannot set file count when recovery block count is set to 0."),
    ("-n3 after -c bare", ["c", "-c", "-n3"], "Cannot set file count when recovery block count is set to 0."),
    ("-n0", ["c", "-n0"], "Invalid recovery file count option: -n0"),
    ("-n bare", ["c", "-n"], "Invalid recovery file count option: -n"),
    ("-n2x", ["c", "-n2x"], "Invalid recovery file count option: -n2x"),
    ("-nx", ["c", "-nx"], "Invalid recovery file count option: -nx"),
    # -n digits beyond 32 bits are refused, not wrapped.
    ("-n 2^32 refused", ["c", "-n4294967296"], "Invalid recovery file count option: -n4294967296"),
    ("-n huge refused", ["c", "-n" + "9" * 40], "Invalid recovery file count option: -n" + "9" * 40),
    ("-n 2^32-1 accepted", ["c", "-n4294967295", "-n1"], "Cannot specify recovery file count twice."),
    ("-n3 after -c5 accepted", ["c", "-c5", "-n3", "-n3"], "Cannot specify recovery file count twice."),
    # -m (every operation)
    ("-m twice", ["c", "-m5", "-m6"], "Cannot specify memory limit twice."),
    ("-m twice when verifying", ["v", "-m5", "-m6"], "Cannot specify memory limit twice."),
    ("-m0", ["c", "-m0"], "Invalid memory limit option: -m0"),
    ("-m bare", ["r", "-m"], "Invalid memory limit option: -m"),
    ("-m5x", ["c", "-m5x"], "Invalid memory limit option: -m5x"),
    # 4096 megabytes and above do not fit the 32-bit byte count.
    ("-m4096 refused", ["c", "-m4096"], "Invalid memory limit option: -m4096"),
    ("-m4097 refused", ["v", "-m4097"], "Invalid memory limit option: -m4097"),
    ("-m 2^32 refused", ["c", "-m4294967296"], "Invalid memory limit option: -m4294967296"),
    ("-m 2^32+16 refused", ["c", "-m4294967312"], "Invalid memory limit option: -m4294967312"),
    ("-m huge refused", ["c", "-m" + "9" * 40], "Invalid memory limit option: -m" + "9" * 40),
    ("-m4095 accepted", ["c", "-m4095", "-m1"], "Cannot specify memory limit twice."),
    ("-m leading zeros accepted", ["c", "-m00004095", "-m1"], "Cannot specify memory limit twice."),
    # -v and -q
    ("-v after -q", ["c", "-q", "-v"], "Cannot use both -v and -q."),
    ("-q after -v", ["v", "-v", "-q"], "Cannot use both -v and -q."),
    ("-v after -qq", ["c", "-qq", "-v"], "Cannot use both -v and -q."),
    ("-q after -vv", ["c", "-vv", "-q"], "Cannot use both -v and -q."),
    ("-vx after -q -q -q", ["c", "-q", "-q", "-q", "-vx"], "Cannot use both -v and -q."),
    ("-qv after -v -v -v", ["c", "-v", "-v", "-v", "-qv"], "Cannot use both -v and -q."),
    # -p
    ("-p unless verifying or repairing", ["c", "-p"], "Cannot specify purge unless repairing or verifying."),
    ("-pxyz when creating", ["c", "-pxyz"], "Cannot specify purge unless repairing or verifying."),
    # -R
    ("-R when verifying goes on", ["v", "-R", "x.par2"],
     "Recursive has no impact except on creating.\nfailed to set the main par file"),
    ("-Rx twice when repairing", ["r", "-Rx", "-R", "-b1"],
     "Recursive has no impact except on creating.\nRecursive has no impact except on creating.\n"
     "Cannot specify block count unless creating."),
    # -N
    ("-N when creating", ["c", "-N"], "Cannot specify Data Skipping unless reparing or verifying."),
    # -S
    ("-S when creating", ["c", "-S5"], "Cannot specify skip leaway when creating."),
    ("-S before -N", ["v", "-S100", "-N"], "Cannot specify skip leaway and no skipping."),
    ("-S0", ["v", "-N", "-S0"], "Invalid skipleaway option: -S0"),
    ("-S bare", ["r", "-N", "-S"], "Invalid skipleaway option: -S"),
    ("-S5x", ["v", "-N", "-S5x"], "Invalid skipleaway option: -S5x"),
    ("-S4294967300", ["v", "-N", "-S4294967300"], "Invalid skipleaway option: -S4294967300"),
    ("-S huge", ["v", "-N", "-S" + "8" * 40], "Invalid skipleaway option: -S" + "8" * 40),
    # A second -S is refused.
    ("-S twice", ["v", "-N", "-S5", "-S6"], "Cannot specify skip leaway twice."),
    ("-S4294967299 then -S", ["r", "-N", "-S4294967299", "-S1"], "Cannot specify skip leaway twice."),
    # -a (create) and -B as the last argument: refused, nothing read past the end.
    ("-a as the last argument", ["c", "-a"], "You must give a file name after -a."),
    ("-a as the last argument after others", ["c", "-b5", "-a"], "You must give a file name after -a."),
    ("-a as the last argument when verifying is ignored", ["v", "-a"], "You must specify a Recovery file."),
    ("-B as the last argument", ["v", "-B"], "You must give a path after -B."),
    ("-B as the last argument when creating", ["c", "-B"], "You must give a path after -B."),
    ("-B consumes an argument beginning with -", ["v", "-B", "-b5"], "You must specify a Recovery file."),
    ("-B empty path", ["v", "-B", "", "missing.par2"], "failed to set the main par file"),
    # --
    ("-- makes -b0 the recovery file", ["c", "--", "-b0"], "You must specify a list of files when creating."),
    ("-- then -- is the recovery file", ["c", "--", "--"], "You must specify a list of files when creating."),
    ("--anything ends the options", ["v", "--anything", "-b5"], "failed to set the main par file"),
    ("-- alone", ["v", "--"], "You must specify a Recovery file."),
    # anything else
    ("-x", ["c", "-x"], "Invalid option specified: -x"),
    ("-Z", ["v", "-Z"], "Invalid option specified: -Z"),
    ("lone -", ["c", "-"], "Invalid option specified: -"),
    ("-A", ["c", "-A"], "Invalid option specified: -A"),
    ("-P", ["r", "-P"], "Invalid option specified: -P"),
    ("-n when verifying", ["v", "-n1"], "Cannot specify recovery file count unless creating."),
    ("non-UTF-8 option", ["c", b"-\xff"], b"Invalid option specified: -\xff\n"),
    ("non-UTF-8 option value", ["c", b"-b1\xff"], b"Invalid block count option: -b1\xff\n"),
]
for name, args, message in OPTIONS:
    refuse(name, args, message)

# --------------------------------------------------------------------------------------------
# The recovery file, refused.

RECOVERY = {
    "a.bin": "alpha\n",
    "empty.bin": "",
    "notes.txt": "text\n",
    "dir.d": {"dir": True},
    "set.PAR2": {"dir": True},
    "old.p07": {"dir": True},
    "sub/b.bin": "beta\n",
}
for name, args, message in [
    ("verify with a wildcard *", ["v", "*.par2"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("verify with a wildcard ?", ["r", "se?"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("create with a wildcard", ["c", "x*"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("verify a missing .par2", ["v", "missing.par2"], "failed to set the main par file"),
    ("verify a missing .PAR", ["v", "missing.PAR"], "failed to set the main par file"),
    ("verify a missing .p01", ["v", "missing.p01"], "failed to set the main par file"),
    ("verify a missing name without a point", ["v", "missing"], "failed to set the main par file"),
    ("verify a directory named .par2", ["v", "set.PAR2"], "failed to set the main par file"),
    ("verify a directory named .p07", ["r", "old.p07"], "failed to set the main par file"),
    ("verify a directory with another extension", ["v", "dir.d"], "failed to set the main par file"),
    ("verify an existing file of another extension only", ["v", "notes.txt"],
     "You must specify a Recovery file."),
    ("verify an existing file of another extension, then a missing one",
     ["v", "notes.txt", "missing.par2"], "failed to set the main par file"),
    ("verify a name whose point is in the directory", ["v", "dir.d/x"], "failed to set the main par file"),
    ("verify an empty name then nothing", ["v", "", ""], "You must specify a Recovery file."),
    ("create x.par2 without files", ["c", "x.par2"], "You must specify a list of files when creating."),
    ("create X.PAR2 without files", ["c", "X.PAR2"], "You must specify a list of files when creating."),
    ("create an existing .par2 without files", ["c", "set.PAR2"],
     "You must specify a list of files when creating."),
    ("create a missing file without files", ["c", "missing.bin"],
     "You must specify a list of files when creating."),
    ("create an empty file without files", ["c", "empty.bin"],
     "You must specify a list of files when creating."),
    ("create a directory without files", ["c", "dir.d"],
     "You must specify a list of files when creating."),
    ("create with only a pattern that matches nothing", ["c", "x.par2", "*.none"],
     "You must specify a list of files when creating."),
    ("create with only an empty directory and -R", ["c", "-R", "x.par2", "dir.d"],
     "You must specify a list of files when creating."),
]:
    refuse(name, args, message, files=RECOVERY)

# File arguments that are all dropped when creating: the accepting messages, then the refusal.
NOFILES = "You must specify a list of files when creating.\n"
for name, args, stdout in [
    ("create: 0-byte file dropped", ["c", "x.par2", "empty.bin"],
     "Skipping 0 byte file: {dir}/empty.bin\n"),
    # A plain name that is not a regular file is reported, not silently dropped.
    ("create: missing plain file reported", ["c", "x.par2", "missing.bin"],
     "Ignoring non-existent source file: {dir}/missing.bin\n"),
    ("create: directory without -R reported", ["c", "x.par2", "dir.d"],
     "Ignoring non-existent source file: {dir}/dir.d\n"),
    ("create: missing file in a subdirectory", ["c", "x.par2", "sub/missing.bin"],
     "Ignoring non-existent source file: {dir}/sub/missing.bin\n"),
    ("create: out of the base path", ["c", "-B{dir}/sub", "x.par2", "a.bin"],
     "Ignoring out of basepath source file: {dir}/a.bin\n"),
    ("create: out of the base path, -B relative", ["c", "-Bsub", "x.par2", "a.bin", "./a.bin"],
     "Ignoring out of basepath source file: {dir}/a.bin\n"
     "Ignoring out of basepath source file: {dir}/a.bin\n"),
    ("create: the tests in their order", ["c", "x.par2", "missing.bin", "empty.bin", "dir.d"],
     "Ignoring non-existent source file: {dir}/missing.bin\n"
     "Skipping 0 byte file: {dir}/empty.bin\n"
     "Ignoring non-existent source file: {dir}/dir.d\n"),
    ("create: missing before out of base path", ["c", "-B{dir}/sub", "x.par2", "nothere", "empty.bin"],
     "Ignoring non-existent source file: {dir}/nothere\n"
     "Ignoring out of basepath source file: {dir}/empty.bin\n"),
    ("create: -v after the recovery file is a file name", ["c", "x.par2", "-v"],
     "Ignoring non-existent source file: {dir}/-v\n"),
    ("create: pattern matching only an empty file", ["c", "x.par2", "e*.bin"],
     "Skipping 0 byte file: {dir}/empty.bin\n"),
    ("create: ? pattern", ["c", "x.par2", "empty.bi?"], "Skipping 0 byte file: {dir}/empty.bin\n"),
    # The recovery file as the only source file passes the base-path test.
    ("create: recovery file alone out of the base path", ["c", "-B{dir}/sub", "a.bin"],
     "Ignoring out of basepath source file: {dir}/a.bin\n"),
    ("create: recovery file alone out of the base path, -B separate", ["c", "-B", "sub/", "a.bin"],
     "Ignoring out of basepath source file: {dir}/a.bin\n"),
]:
    case(name, args, 3, stdout=stdout, stderr=NOFILES, files=RECOVERY)

# cwd is a subdirectory: the recovery file's directory is the base path.
case("create: ../ names fold and fall out of the base path", ["c", "x.par2", "../a.bin"], 3,
     stdout="Ignoring out of basepath source file: {dir}/a.bin\n", stderr=NOFILES,
     files=RECOVERY, cwd="sub")


# The base path appears in the absolute name after its first character only.
def deep_copy_of_base(root, run):
    import os
    inner = os.path.join(root, "q" + root, "s")
    os.makedirs(inner)
    with open(os.path.join(inner, "f.bin"), "w") as f:
        f.write("data\n")


case("create: base path inside the name is out of the base path",
     ["c", "-B{dir}/s", "x.par2", "q{dir}/s/f.bin"], 3,
     stdout="Ignoring out of basepath source file: {dir}/q{dir}/s/f.bin\n", stderr=NOFILES,
     files=RECOVERY, setup=deep_copy_of_base)

# --------------------------------------------------------------------------------------------
# Strange argument vectors: none crashes, none reads past the last argument.

for name, args, message in [
    ("only empty strings", ["", "", ""], "Invalid operation specified: "),
    ("operation then empty strings", ["c", "", "", ""], "You must specify a Recovery file."),
    ("empty strings between options", ["c", "", "-b5", "", "-b6"], "Cannot specify block count twice."),
    ("only dashes", ["-", "-", "-"], "Invalid operation specified: -"),
    ("only double dashes", ["--", "--"], "Invalid operation specified: --"),
    ("operation then dashes", ["v", "-", "-"], "Invalid option specified: -"),
    ("three dashes", ["v", "---"], "You must specify a Recovery file."),
    ("huge digits everywhere", ["c", "-b" + "1" * 5000], "Invalid block count option: -b" + "1" * 5000),
    ("a very long option", ["c", "-x" + "y" * 100000], "Invalid option specified: -x" + "y" * 100000),
    ("a very long recovery name", ["v", "n" * 5000 + ".par2"], "failed to set the main par file"),
    ("wildcards only", ["*", "*"], "Invalid operation specified: *"),
    ("wildcard recovery name when repairing", ["r", "*"],
     "par2 file must not have a wildcard in it.\nfailed to set the main par file"),
    ("non-UTF-8 recovery name", ["v", b"\xc3\x28.par2"], "failed to set the main par file"),
    ("non-UTF-8 operation", [b"\x80", b"\xff"], b"Invalid operation specified: \x80\n"),
    ("control characters", ["c", "-b\t\r"], "Invalid block count option: -b\t\r"),
    ("a newline in an option", ["c", "-b1\n2"], "Invalid block count option: -b1\n2"),
    ("-B then -a as the last two", ["c", "-B", "-a"], "You must specify a Recovery file."),
    ("-a then -B as the last two", ["c", "-a", "-B"], "You must specify a list of files when creating."),
]:
    refuse("strange: " + name, args, message)

case("strange: non-UTF-8 missing file", ["c", "x.par2", b"\xfe\xff.bin"], 3,
     stdout=b"Ignoring non-existent source file: {dir}/\xfe\xff.bin\n", stderr=NOFILES)
case("strange: non-UTF-8 empty file", ["c", "x.par2", b"\xfe.bin"], 3,
     stdout=b"Skipping 0 byte file: {dir}/\xfe.bin\n", stderr=NOFILES,
     files={b"\xfe.bin": b""})
