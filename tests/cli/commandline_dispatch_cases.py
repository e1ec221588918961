"""Command lines that korvane accepts: the dispatch by operation and version, the
choice of the recovery file, the accepting messages, the base path and the [DEBUG] lines.

Each case checks what the command line prints before the engine starts; the engines' own output
is checked exactly by their tables. None of the recovery files here is a real set: PAR2 command
lines end with "Main packet not found." (exit code 4), PAR1 command lines find no file list
(exit code 4). Create command lines run the creator: what the parser prints comes first, the creator's lines
follow (their exact text is in create_cases.py), and the set it leaves must pass the checker.
"""

import os
import re

import par2check
from texts import PAR1_NO_FILE_LIST

CASES = []

FILES = {
    "set.par2": "not really a recovery set\n",
    "set.vol03+04.par2": "volume\n",
    "old.p07": "par1 volume\n",
    "old.P99": "par1 volume\n",
    "only.PAR": "par1 index\n",
    "notes.txt": "text\n",
    "a.bin": "alpha\n",
    "data.bin": "data\n",
    "empty.bin": "",
    "sub/b.bin": "beta\n",
    "sub/set.par2": "inner\n",
    "sub/deeper/c.bin": "gamma\n",
    "sub/deeper/e.bin": "",
    "link.bin": {"symlink": "a.bin"},
    "dead.bin": {"symlink": "nowhere"},
    b"\xff.bin": b"not UTF-8\n",
    "-x.par2": "dashed\n",
}


MAIN_PACKET_MISSING = "Main packet not found.\n"


def reach(name, args, stdout="", program="korvane", files=None, stderr_before="", **extra):
    """A PAR2 run: what the command line prints comes first, then the repairer's loading lines;
    no file holds a main packet."""
    c = {"name": name, "args": args, "code": 4, "stderr": stderr_before + MAIN_PACKET_MISSING,
         "stdout_re": re.escape(os.fsdecode(stdout)).replace(r"\{dir\}", "{dir}") + "(?s:.*)",
         "program": program, "files": FILES if files is None else files}
    c.update(extra)
    CASES.append(c)


def reach_par1(name, args, loaded, stdout="", program="korvane", files=None, **extra):
    """A PAR1 run: none of these files is a volume, so the engine loads each one it finds by
    name (loaded, the named file first), takes a file list from none and ends with exit code 4."""
    lines = "".join('Loading "%s".\nNo new recovery volumes found\n' % n for n in loaded)
    c = {"name": name, "args": args, "code": 4, "stdout": stdout + lines,
         "stderr": PAR1_NO_FILE_LIST, "program": program,
         "files": FILES if files is None else files}
    c.update(extra)
    CASES.append(c)


def created(name, args, index, stdout="", program="korvane", files=None, basepath=None, **extra):
    """A create command line that reaches the creator, which makes a valid set of index."""
    prefix = "{dir}".join(re.escape(part) for part in stdout.split("{dir}"))
    c = {"name": name, "args": args, "code": 0, "stdout_re": "(?s)" + prefix + ".*Done\n",
         "stderr": "", "program": program, "files": FILES if files is None else files,
         "check": par2check.checker(index, basepath)}
    c.update(extra)
    CASES.append(c)


# --------------------------------------------------------------------------------------------
# Each operation and version reaches its own engine.

created("create", ["c", "new.par2", "a.bin"], "new.par2")
reach("verify PAR2", ["v", "set.par2"])
reach("repair PAR2", ["r", "set.par2"])
reach_par1("verify PAR1", ["v", "old.p07"], ["old.p07", "old.P99"])
reach_par1("repair PAR1", ["r", "old.p07"], ["old.p07", "old.P99"])

for word in ["C", "create", "CREATE", "Create"]:
    created("operation word " + word, [word, "new.par2", "a.bin"], "new.par2")
for word in ["V", "verify", "VERIFY"]:
    reach("operation word " + word, [word, "set.par2"])
for word in ["R", "repair", "rEpAiR"]:
    reach("operation word " + word, [word, "set.par2"])

created("program korvanecreate", ["new.par2", "a.bin"], "new.par2", program="korvanecreate")
reach("program korvaneverify", ["set.par2"], program="korvaneverify")
reach_par1("program korvanerepair", ["old.p07"], ["old.p07", "old.P99"], program="korvanerepair")
reach("program KORVANEVERIFY.EXE", ["set.par2"], program="KORVANEVERIFY.EXE")
reach("program KorvaneRepair.Exe", ["set.par2"], program="KorvaneRepair.Exe")
reach("program .exe with an operation word", ["v", "set.par2"], program=".exe")

# --------------------------------------------------------------------------------------------
# The recovery file (CommandLine::ChooseMainParFile) decides the version.

reach_par1("archive finds archive.PAR as PAR1", ["v", "archive"], ["archive.PAR"],
           files={"archive.PAR": "par1\n"})
reach("archive prefers archive.par2", ["v", "archive"],
      files={"archive.PAR": "par1\n", "archive.par": "par1\n", "archive.par2": "par2\n"})
reach("archive finds archive.PAR2 before archive.par", ["r", "archive"],
      files={"archive.PAR": "par1\n", "archive.par": "par1\n", "archive.PAR2": "par2\n"})
reach_par1("archive finds archive.par before archive.PAR", ["r", "archive"],
           ["archive.par", "archive.PAR"], files={"archive.PAR": "par1\n", "archive.par": "par1\n"})
reach_par1("archive.par2 as a directory is passed by", ["v", "archive"], ["archive.par"],
           files={"archive.par2": {"dir": True}, "archive.par": "par1\n"})
reach("set.vol03+04.par2 is PAR2", ["v", "set.vol03+04.par2"])
reach_par1("old.p07 is PAR1", ["r", "old.p07"], ["old.p07", "old.P99"])
reach_par1("old.P99 is PAR1", ["v", "old.P99"], ["old.P99", "old.p07"])
reach_par1("only.PAR is PAR1", ["v", "only.PAR"], ["only.PAR"])
reach("a name with a point finds its .par2", ["v", "my.set"],
      files={"my.set.par2": "par2\n"})
reach("a symlink as the recovery file", ["v", "ln.par2"],
      files={"real": "par2\n", "ln.par2": {"symlink": "real"}})
reach("an existing file of another extension is passed over", ["v", "notes.txt", "set.par2"])
reach("after a passed-over file options end", ["v", "notes.txt", "set.par2", "-b0"], stdout="Ignoring non-existent source file: {dir}/-b0\n")
reach("-- makes a dashed name the recovery file", ["v", "--", "-x.par2"])
reach("a recovery file in a subdirectory", ["v", "sub/set.par2"])
reach("a recovery file by absolute name", ["r", "{dir}/sub/set.par2"])
reach("-a when verifying is ignored", ["v", "-a", "set.par2"])

# Creating: the recovery file need not exist; without file arguments it is the one source file.
created("create data.bin alone", ["c", "data.bin"], "data.bin.par2")
created("create Set.PAR2 with files", ["c", "Set.PAR2", "a.bin"], "Set.par2")
created("create with -a", ["c", "-anew.par2", "a.bin"], "new.par2")
created("create with -a separate", ["c", "-a", "new.par2", "a.bin", "sub/b.bin"], "new.par2")
created("create with -a, the first argument is a file", ["c", "-a", "new", "new.par2"], "new.par2",
      stdout="Ignoring non-existent source file: {dir}/new.par2\n",
      files={"new": "content\n"})
created("create data.bin alone with -B its directory", ["c", "-B{dir}", "data.bin"],
        "data.bin.par2")
created("create data.bin alone with -B / (root)", ["c", "-B/", "data.bin"], "data.bin.par2",
        basepath="/")

# --------------------------------------------------------------------------------------------
# Accepting the file arguments: the four messages, on standard output at every noise level.

reach("files: duplicates, 0 bytes and missing, in order",
      ["v", "set.par2", "a.bin", "a.bin", "./a.bin", "empty.bin", "missing.bin", "sub/b.bin"],
      stdout="Skipping duplicate filename: {dir}/a.bin\n"
             "Skipping duplicate filename: {dir}/a.bin\n"
             "Skipping 0 byte file: {dir}/empty.bin\n"
             "Ignoring non-existent source file: {dir}/missing.bin\n")
reach("files: messages also with -q -q", ["r", "-q", "-q", "set.par2", "empty.bin", "a.bin",
                                          "{dir}/a.bin"],
      stdout="Skipping 0 byte file: {dir}/empty.bin\n"
             "Skipping duplicate filename: {dir}/a.bin\n")
created("files: a duplicate through a different path", ["c", "new.par2", "sub/b.bin",
                                                        "sub/../sub/b.bin", "sub/./b.bin"],
        "new.par2",
      stdout="Skipping duplicate filename: {dir}/sub/b.bin\n"
             "Skipping duplicate filename: {dir}/sub/b.bin\n")
# Verification turns control bytes and backslashes of a stored name into other characters, so a
# file whose name below the base path holds one would never be found again: creation refuses it.
# Verifying takes such a file as an extra file, as before.
UNSAFE = dict(FILES, **{"c\x01d.bin": "control\n", "sub/back\\slash.bin": "backslash\n"})
created("files: names with a control byte or a backslash are refused when creating",
        ["c", "new.par2", "c\x01d.bin", "a.bin", "sub/back\\slash.bin"], "new.par2",
        stdout="Ignoring source file with an unsafe name: {dir}/c\x01d.bin\n"
               "Ignoring source file with an unsafe name: {dir}/sub/back\\slash.bin\n",
        files=UNSAFE)
created("files: a backslash in the base path is no part of the stored name",
        ["c", "-B{dir}/sub/back\\dir", "new.par2", "sub/back\\dir/x.bin"], "new.par2",
        files=dict(FILES, **{"sub/back\\dir/x.bin": "x\n"}), basepath="{dir}/sub/back\\dir")
CASES.append({"name": "files: the recovery file as the one source file with an unsafe name",
              "args": ["c", "c\x01d.bin"], "files": UNSAFE, "code": 3,
              "stdout": "Ignoring source file with an unsafe name: {dir}/c\x01d.bin\n",
              "stderr": "You must specify a list of files when creating.\n"})
reach("files: names with a control byte or a backslash when verifying",
      ["v", "set.par2", "c\x01d.bin", "sub/back\\slash.bin"], files=UNSAFE)
reach("files: a symlink to a file is a file of its own name", ["v", "set.par2", "a.bin", "link.bin"])
reach("files: a dangling symlink is reported", ["v", "set.par2", "dead.bin"],
      stdout="Ignoring non-existent source file: {dir}/dead.bin\n")
reach("files: out of the base path", ["v", "sub/set.par2", "a.bin", "sub/b.bin"],
      stdout="Ignoring out of basepath source file: {dir}/a.bin\n")
reach("files: -B with the final slash", ["v", "-B{dir}/sub/", "set.par2", "a.bin", "sub/b.bin"], stdout="Ignoring out of basepath source file: {dir}/a.bin\n")
reach("files: -B without the final slash", ["v", "-B{dir}/sub", "set.par2", "a.bin", "sub/b.bin"], stdout="Ignoring out of basepath source file: {dir}/a.bin\n")
created("files: -B separate and relative", ["c", "-B", "sub", "new.par2", "a.bin", "sub/b.bin"],
        "new.par2", stdout="Ignoring out of basepath source file: {dir}/a.bin\n",
        basepath="{dir}/sub")
created("files: a later -B replaces an earlier one", ["c", "-Bsub", "-B{dir}", "new.par2",
                                                      "a.bin"], "new.par2")
# The base path is made absolute with its separator, so a final . or .. folds as -B./ and -B../
# do: -B. names the current directory, -B.. its parent.
reach("files: -B. is the current directory", ["v", "-vv", "-B.", "set.par2", "a.bin"],
      stdout="[DEBUG] basepath: {dir}/\n")
reach("files: -B.. is the parent directory", ["v", "-vv", "-B..", "set.par2", "../a.bin"],
      cwd="sub", stdout="[DEBUG] basepath: {dir}/\n")
reach("files: -Bsub/.. folds too", ["v", "-vv", "-Bsub/..", "set.par2", "a.bin"],
      stdout="[DEBUG] basepath: {dir}/\n")
created("files: -B. when creating", ["c", "-B.", "new.par2", "a.bin", "sub/b.bin"], "new.par2")
created("files: -B.. when creating", ["c", "-B..", "../new.par2", "b.bin", "../a.bin"],
        "new.par2", cwd="sub")
reach("files: -B./ folds", ["v", "-vv", "-B./", "set.par2", "a.bin"],
      stdout="[DEBUG] basepath: {dir}/\n")
reach("files: -B does not need to exist", ["v", "-B{dir}/nothere", "set.par2", "a.bin"], stdout="Ignoring out of basepath source file: {dir}/a.bin\n")
reach("files: a prefix of a directory name is no base path", ["v", "-B{dir}/su", "set.par2",
                                                              "sub/b.bin"], stdout="Ignoring out of basepath source file: {dir}/sub/b.bin\n")
reach("files: a pattern", ["v", "set.par2", "*.bin"],
      stdout="Skipping 0 byte file: {dir}/empty.bin\n")
reach("files: a pattern passes over a dangling symlink", ["v", "set.par2", "dea*"])
reach("files: a pattern in a subdirectory", ["v", "set.par2", "sub/deeper/?.bin"],
      stdout="Skipping 0 byte file: {dir}/sub/deeper/e.bin\n")
reach("files: a pattern matching nothing prints nothing", ["v", "set.par2", "*.none", "x?z"])
created("files: -R descends when creating", ["c", "-R", "new.par2", "sub"], "new.par2",
      stdout="Skipping 0 byte file: {dir}/sub/deeper/e.bin\n")
created("files: -R with a pattern", ["c", "-R", "new.par2", "sub/d*"], "new.par2",
      stdout="Skipping 0 byte file: {dir}/sub/deeper/e.bin\n")
created("files: a directory without -R is reported", ["c", "new.par2", "sub", "a.bin"],
        "new.par2", stdout="Ignoring non-existent source file: {dir}/sub\n")
reach("files: -R when verifying has no effect", ["v", "-R", "set.par2", "sub"],
      stderr_before="Recursive has no impact except on creating.\n",
      stdout="Ignoring non-existent source file: {dir}/sub\n")
reach("files: -v after the recovery file is a file", ["v", "set.par2", "-v", "a.bin"], stdout="Ignoring non-existent source file: {dir}/-v\n")
reach("files: non-UTF-8 names", ["v", "set.par2", b"\xff.bin", b"\xfe.bin"],
      stdout=b"Ignoring non-existent source file: {dir}/\xfe.bin\n")
reach("files: empty arguments among the files", ["v", "set.par2", "", "a.bin", ""])
reach("files: ../ from a subdirectory", ["v", "set.par2", "../a.bin", "b.bin"],
      stdout="Ignoring out of basepath source file: {dir}/a.bin\n", cwd="sub")
reach("files: ../ inside the base path with -B", ["v", "-B../", "set.par2", "../a.bin"], cwd="sub")


# The base path somewhere inside the name, not at its start, is out of the base path.
def deep_copy_of_base(root, run):
    import os
    inner = os.path.join(root, "q" + root, "s")
    os.makedirs(inner)
    with open(os.path.join(inner, "f.bin"), "w") as f:
        f.write("data\n")


reach("files: the base path inside the name", ["v", "-B{dir}/s", "set.par2", "q{dir}/s/f.bin"], stdout="Ignoring out of basepath source file: {dir}/q{dir}/s/f.bin\n",
      setup=deep_copy_of_base)

# --------------------------------------------------------------------------------------------
# The noise level and the [DEBUG] lines (printed only with -v -v or -vv, before the defaults).

reach("debug -vv, verify", ["v", "-vv", "set.par2"],
      stdout="[DEBUG] parfilename: set.par2\n[DEBUG] basepath: {dir}/\n")
reach("debug -v -v, recovery file in a subdirectory", ["r", "-v", "-v", "sub/set.par2"], stdout="[DEBUG] parfilename: sub/set.par2\n[DEBUG] basepath: {dir}/sub/\n")
created("debug -vv, create shows the name before .par2 is removed",
        ["c", "-vv", "new.par2", "a.bin"], "new.par2",
        stdout="[DEBUG] parfilename: {dir}/new.par2\n[DEBUG] basepath: {dir}/\n")
reach("debug -vv with -B prints only the base path", ["v", "-vv", "-B{dir}/sub", "set.par2"], stdout="[DEBUG] basepath: {dir}/sub/\n")
reach("debug -vv with -B and its slash", ["v", "-vv", "-B{dir}/sub/", "set.par2"], stdout="[DEBUG] basepath: {dir}/sub/\n")
reach("debug -vv with -B/ (root)", ["v", "-vv", "-B/", "set.par2"],
      stdout="[DEBUG] basepath: /\n")
reach_par1("debug -vv, an archive name found with .PAR", ["v", "-vv", "archive"], ["archive.PAR"],
           stdout="[DEBUG] parfilename: archive.PAR\n[DEBUG] basepath: {dir}/\n",
           files={"archive.PAR": "par1\n"})
reach("debug -vv before the accepting messages", ["v", "-vv", "set.par2", "empty.bin"],
      stdout="[DEBUG] parfilename: set.par2\n[DEBUG] basepath: {dir}/\n"
             "Skipping 0 byte file: {dir}/empty.bin\n")
reach("three -v give debug", ["v", "-v", "-v", "-v", "set.par2"],
      stdout="[DEBUG] parfilename: set.par2\n[DEBUG] basepath: {dir}/\n")
reach("-vx is verbose, not debug", ["v", "-vx", "set.par2"])
reach("-v alone is verbose, not debug", ["v", "-v", "set.par2"])
reach("-q -q -q", ["v", "-q", "-q", "-q", "set.par2"])

# --------------------------------------------------------------------------------------------
# Options accepted for each operation.

# The parser accepts them all; the creator then finds one recovery block for three files.
CASES.append({"name": "create with every create option",
              "args": ["c", "-s1024", "-r100", "-f32768", "-u", "-n3", "-m4095", "-q", "-R",
                       "new.par2", "a.bin"],
              "code": 3, "stdout": "\n", "stderr": "Too many recovery files specified.\n",
              "files": FILES})
created("create with -b, -c and -l", ["c", "-b32768", "-c0", "-l", "-B./", "new.par2", "a.bin"],
        "new.par2")
created("create with a redundancy size", ["c", "-rg", "-n2", "new.par2", "a.bin"], "new.par2")
reach("verify with -p, -N, -S and -m", ["v", "-p", "-N", "-S100", "-m1", "set.par2"])
reach_par1("repair with -pxyz and -Nq", ["r", "-pxyz", "-Nq", "old.p07"], ["old.p07", "old.P99"])
reach("repair with -R says it has no effect", ["r", "-R", "set.par2"],
      stderr_before="Recursive has no impact except on creating.\n")
reach("-- ends the options", ["v", "--", "set.par2", "-p"],
      stdout="Ignoring non-existent source file: {dir}/-p\n")
reach("--help after the operation word ends the options", ["v", "--help", "set.par2"])
