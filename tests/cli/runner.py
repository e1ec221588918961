#!/usr/bin/env python3
"""End-to-end runner for korvane: runs the real binary over a table of cases.

Usage:
    python3 runner.py --bindir DIR --emulator "EMU" [--only PATTERN] [--keep] [--timeout S]
                      [--no-vmlimit] CASEFILE

DIR holds the korvane binary and its links korvanecreate, korvaneverify and korvanerepair.
EMU is empty for a native build, or the command that runs the binary, for example
"qemu-arm -cpu arm1176 -L <sysroot>"; it is split into words and the binary's path is added.
--only runs only the cases whose name matches the shell pattern PATTERN (may be repeated).
--keep leaves the scratch directory of every failing case in place and prints its path.
--no-vmlimit runs the cases that give vmlimit without the limit (for a build whose runtime
reserves more address space than any such limit, as the address sanitizer does).

CASEFILE is a Python module (tests/cli/<area>_cases.py) that defines CASES, a list of dicts.
The directory of the case file is put on sys.path first, so tables can share helper modules.
Each case runs in a fresh scratch directory under TMPDIR, which is its working directory.
Keys of a case (unknown keys are an error, so a misspelt key cannot pass silently):

  name      str, required, unique within the table.
  files     dict: relative path -> content, made before the run (parent directories as needed):
              str or bytes              a regular file with that content (str is UTF-8)
              {"content": c, "mode": m} a regular file with content c and permission bits m
              {"symlink": target}       a symbolic link to target (str or bytes, kept as given)
              {"dir": True}             a directory (possibly empty); {"dir": True, "mode": m} too
            A path may be str or bytes (bytes for names that are not UTF-8).
  setup     callable setup(dir, run), called after files are made and before the snapshot.
            dir is the scratch directory's real absolute path (str); run(args, program="korvane")
            runs the program there and returns (code, stdout bytes, stderr bytes). For cases
            that need earlier steps, for example creating a recovery set that is then damaged.
  program   str, default "korvane". "korvane", "korvanecreate", "korvaneverify" and
            "korvanerepair" run the files in DIR; any other name (for example
            "KORVANEVERIFY.EXE" or ".exe") runs through a symbolic link of that name to DIR/korvane,
            made in a separate temporary directory, so that the program sees it as argv[0].
  args      list of str or bytes (bytes give arguments that are not UTF-8). In every argument
            the text "{dir}" is replaced by the scratch directory's real absolute path.
  cwd       relative path of a subdirectory of the scratch directory to run in (default: the
            scratch directory itself). "{dir}" still stands for the scratch directory.
  code      int, required: the expected exit code.
  stdout    str or bytes: the exact expected standard output; "{dir}" stands for the scratch
            directory's real absolute path. When neither stdout nor stdout_re is given, standard
            output must be empty.
  stderr    the same for standard error.
  stdout_re, stderr_re
            a regular expression that the whole output must match (re.fullmatch, str, flags may be
            given inline such as (?s)); "{dir}" stands for the escaped directory path. Use only
            where the text cannot be fixed. Output that is not UTF-8 is matched after decoding
            with surrogateescape.
  after     dict of the expected changes to the tree, relative path -> expectation:
              None                       the path must no longer exist
              str or bytes               a regular file with exactly that content
              {"size": n}                a regular file of n bytes, any content
              {"any": True}              a regular file, any content
              {"symlink": target}        a symbolic link to target
              {"dir": True}              a directory
            Every path not named keeps its name, type, size and content.
  check     callable check(dir) for custom checks after the run; it fails the case by raising
            (an AssertionError, for example) or by returning a string or False; None or True pass.
  timeout   seconds for the run (default --timeout, 60; tripled under an emulator).
  vmlimit   int: the run (not the setup's runs) is made under a shell "ulimit -v" of this many
            KiB, so memory that follows what a file claims rather than what it holds shows as a
            failure.

The tree (names, types, sizes, SHA-256 of contents, link targets) is taken before and after the
run. It must be unchanged, unless the case gives after (the tree must then equal the tree before
with those changes) or check. A case that gives check without after is not compared; give both
to have both. The program runs with standard input from /dev/null.

Each failing case prints its name, the command line and a diff of what differs. The last line
printed is "N passed, N failed"; the exit status is non-zero when any case failed.
"""

import argparse
import difflib
import fnmatch
import hashlib
import importlib.util
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import traceback

CASE_KEYS = {
    "name", "files", "setup", "program", "args", "cwd", "code", "stdout", "stderr",
    "stdout_re", "stderr_re", "after", "check", "timeout", "vmlimit",
}
BUILT_IN_PROGRAMS = {"korvane", "korvanecreate", "korvaneverify", "korvanerepair"}


class CaseError(Exception):
    """The case itself is malformed."""


def to_bytes(value):
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise CaseError("expected str or bytes, got %r" % (value,))


def show(data):
    """Bytes as readable text: UTF-8 where possible, escapes for the rest and for control bytes."""
    text = data.decode("utf-8", "backslashreplace")
    out = []
    for ch in text:
        if ch == "\n" or ch == "\t" or ch >= " " and ch != "\x7f":
            out.append(ch)
        else:
            out.append(repr(ch)[1:-1])
    return "".join(out)


def diff_text(expected, actual):
    """A unified diff of two byte strings, line by line, with control bytes made visible."""
    exp_lines = [show(l) for l in expected.splitlines(keepends=True)]
    act_lines = [show(l) for l in actual.splitlines(keepends=True)]
    mark = lambda lines: [l if l.endswith("\n") else l + "\\ (no line end)\n" for l in lines]
    return "".join(difflib.unified_diff(mark(exp_lines), mark(act_lines), "expected", "actual", n=2))


# ----------------------------------------------------------------------------------------------
# Trees


def make_tree(root, files):
    for relpath, entry in files.items():
        path = os.path.join(os.fsencode(root), to_bytes(relpath))
        parent = os.path.dirname(path)
        if parent:
            os.makedirs(parent, exist_ok=True)
        if isinstance(entry, (str, bytes)):
            entry = {"content": entry}
        if not isinstance(entry, dict):
            raise CaseError("files[%r]: unknown entry %r" % (relpath, entry))
        unknown = set(entry) - {"content", "mode", "symlink", "dir"}
        if unknown:
            raise CaseError("files[%r]: unknown keys %s" % (relpath, sorted(unknown)))
        if "symlink" in entry:
            os.symlink(to_bytes(entry["symlink"]), path)
        elif entry.get("dir"):
            os.makedirs(path, exist_ok=True)
        elif "content" in entry:
            with open(path, "wb") as f:
                f.write(to_bytes(entry["content"]))
        else:
            raise CaseError("files[%r]: no content, symlink or dir" % (relpath,))
    # Modes last, so that a read-only directory can still be filled first.
    for relpath, entry in files.items():
        if isinstance(entry, dict) and "mode" in entry:
            os.chmod(os.path.join(os.fsencode(root), to_bytes(relpath)), entry["mode"])


def snapshot(root):
    """relative path (bytes) -> (type, size, sha256 or link target)."""
    tree = {}
    broot = os.fsencode(root)
    for dirpath, dirnames, filenames in os.walk(broot, followlinks=False):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, broot)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ("symlink", None, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("dir", None, None)
            elif stat.S_ISREG(st.st_mode):
                digest = None
                try:
                    with open(path, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                except OSError as e:
                    digest = "unreadable: %s" % e.strerror
                tree[rel] = ("file", st.st_size, digest)
            else:
                tree[rel] = ("other", None, None)
    return tree


def describe(entry):
    kind, size, extra = entry
    if kind == "file":
        return "file, %d bytes, sha256 %s" % (size, extra[:16] if extra else "?")
    if kind == "symlink":
        return "symlink -> %s" % show(extra)
    return kind


def compare_trees(root, before, changes, now):
    """Problems (list of str) between the tree now and the tree before with changes applied."""
    expected = dict(before)
    loose = {}  # path -> predicate description for {"size"} and {"any"}
    for relpath, entry in (changes or {}).items():
        rel = os.path.normpath(to_bytes(relpath))
        if entry is None:
            expected.pop(rel, None)
            # Everything below a deleted directory goes with it.
            for p in [p for p in expected if p.startswith(rel + b"/")]:
                del expected[p]
        elif isinstance(entry, (str, bytes)):
            data = to_bytes(entry)
            expected[rel] = ("file", len(data), hashlib.sha256(data).hexdigest())
        elif isinstance(entry, dict) and "symlink" in entry:
            expected[rel] = ("symlink", None, to_bytes(entry["symlink"]))
        elif isinstance(entry, dict) and entry.get("dir"):
            expected[rel] = ("dir", None, None)
        elif isinstance(entry, dict) and "size" in entry:
            expected[rel] = None
            loose[rel] = ("size", entry["size"])
        elif isinstance(entry, dict) and entry.get("any"):
            expected[rel] = None
            loose[rel] = ("any", None)
        else:
            raise CaseError("after[%r]: unknown expectation %r" % (relpath, entry))
        # A new path implies its parent directories.
        parent = os.path.dirname(rel)
        while entry is not None and parent:
            expected.setdefault(parent, ("dir", None, None))
            parent = os.path.dirname(parent)
    problems = []
    for rel in sorted(set(expected) | set(now)):
        name = show(rel)
        if rel not in now:
            problems.append("missing:    %s (expected %s)" % (
                name, "file" if expected[rel] is None else describe(expected[rel])))
        elif rel not in expected:
            problems.append("unexpected: %s (%s)" % (name, describe(now[rel])))
        elif rel in loose:
            kind, value = loose[rel]
            entry = now[rel]
            if entry[0] != "file":
                problems.append("changed:    %s is %s, expected a regular file" % (name, describe(entry)))
            elif kind == "size" and entry[1] != value:
                problems.append("changed:    %s has %d bytes, expected %d" % (name, entry[1], value))
        elif expected[rel] != now[rel]:
            problems.append("changed:    %s: expected %s, now %s" % (
                name, describe(expected[rel]), describe(now[rel])))
    return problems


def remove_tree(root):
    # Give back every permission first, so that read-only directories can be emptied.
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames:
            try:
                os.chmod(os.path.join(dirpath, name), 0o700, follow_symlinks=False)
            except (OSError, NotImplementedError):
                pass
    try:
        os.chmod(root, 0o700)
    except OSError:
        pass
    shutil.rmtree(root, ignore_errors=True)


# ----------------------------------------------------------------------------------------------
# Running


class Runner:
    def __init__(self, bindir, emulator, timeout, vmlimits=True):
        self.vmlimits = vmlimits
        self.bindir = os.path.realpath(bindir)
        self.emulator = shlex.split(emulator)
        self.timeout = timeout * (3 if self.emulator else 1)
        self.linkdir = tempfile.mkdtemp(prefix="korvane-cli-links-")

    def close(self):
        shutil.rmtree(self.linkdir, ignore_errors=True)

    def program_path(self, program):
        if not program or "/" in program or program in (".", ".."):
            raise CaseError("program %r cannot be a file name" % (program,))
        if program in BUILT_IN_PROGRAMS:
            return os.path.join(self.bindir, program)
        # Another name: a link of that name in a directory of its own per name.
        linkdir = os.path.join(self.linkdir, hashlib.sha256(program.encode()).hexdigest()[:16])
        link = os.path.join(linkdir, program)
        if not os.path.lexists(link):
            os.makedirs(linkdir, exist_ok=True)
            os.symlink(os.path.join(self.bindir, "korvane"), link)
        return link

    def command(self, program, args, root):
        broot = os.fsencode(root)
        argv = [to_bytes(a).replace(b"{dir}", broot) for a in args]
        return self.emulator + [self.program_path(program)] + argv

    def run(self, program, args, root, cwd, timeout, vmlimit=None):
        command = self.command(program, args, root)
        if vmlimit is not None and self.vmlimits:
            command = ["sh", "-c", 'ulimit -v %d && exec "$@"' % vmlimit, "sh"] + command
        try:
            p = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as e:
            return command, None, e.stdout or b"", e.stderr or b""
        return command, p.returncode, p.stdout, p.stderr


def check_output(label, case, actual, root):
    """Problems (list of str) between one output stream and its expectation."""
    broot = os.fsencode(root)
    if label + "_re" in case:
        pattern = case[label + "_re"]
        if not isinstance(pattern, str):
            raise CaseError("%s_re must be a str" % label)
        pattern = pattern.replace("{dir}", re.escape(root))
        text = actual.decode("utf-8", "surrogateescape")
        if re.fullmatch(pattern, text) is None:
            return ["%s does not match /%s/:\n%s" % (label, pattern, indent(show(actual)))]
        return []
    expected = to_bytes(case.get(label, b"")).replace(b"{dir}", broot)
    if expected != actual:
        return ["%s differs:\n%s" % (label, indent(diff_text(expected, actual)))]
    return []


def indent(text):
    return "".join("    " + line + ("" if line.endswith("\n") else "\n")
                   for line in text.splitlines(keepends=True)) or "    (empty)\n"


def run_case(runner, case, keep):
    """Returns (passed, report)."""
    unknown = set(case) - CASE_KEYS
    if unknown:
        raise CaseError("unknown keys %s" % sorted(unknown))
    for key in ("name", "code"):
        if key not in case:
            raise CaseError("no %r" % key)
    if "stdout" in case and "stdout_re" in case or "stderr" in case and "stderr_re" in case:
        raise CaseError("give either the text or the expression of an output, not both")

    root = os.path.realpath(tempfile.mkdtemp(prefix="korvane-cli-"))
    problems = []
    command = None
    try:
        make_tree(root, case.get("files", {}))
        if "setup" in case:
            def setup_run(args, program="korvane"):
                _, code, out, err = runner.run(program, args, root, root, runner.timeout)
                return code, out, err
            case["setup"](root, setup_run)
        before = snapshot(root)
        cwd = os.path.join(root, case["cwd"]) if "cwd" in case else root
        timeout = case.get("timeout", runner.timeout)
        command, code, out, err = runner.run(case.get("program", "korvane"), case.get("args", []),
                                             root, cwd, timeout, case.get("vmlimit"))
        if code is None:
            problems.append("timed out after %s seconds" % timeout)
        elif code != case["code"]:
            problems.append("exit code %d, expected %d" % (code, case["code"]))
        problems += check_output("stdout", case, out, root)
        problems += check_output("stderr", case, err, root)
        if "after" in case or "check" not in case:
            problems += compare_trees(root, before, case.get("after"), snapshot(root))
        if "check" in case:
            try:
                verdict = case["check"](root)
                if verdict is False:
                    problems.append("check failed")
                elif isinstance(verdict, str):
                    problems.append("check failed: " + verdict)
            except Exception:
                problems.append("check raised:\n" + indent(traceback.format_exc()))
    finally:
        if problems and keep:
            problems.append("scratch directory kept: " + root)
        else:
            remove_tree(root)

    if not problems:
        return True, ""
    report = ["FAIL %s" % case["name"]]
    if command is not None:
        report.append("  command: " + " ".join(shlex.quote(show(os.fsencode(c))) for c in command))
    for p in problems:
        report.append("  " + p.rstrip("\n").replace("\n", "\n  "))
    return False, "\n".join(report) + "\n"


def load_cases(path):
    path = os.path.abspath(path)
    sys.path.insert(0, os.path.dirname(path))
    name = os.path.splitext(os.path.basename(path))[0]
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    cases = getattr(module, "CASES", None)
    if not isinstance(cases, list) or not cases:
        raise CaseError("%s defines no CASES list" % path)
    names = [c.get("name") for c in cases]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise CaseError("duplicate case names: %s" % ", ".join(map(str, duplicates)))
    return cases


def main():
    parser = argparse.ArgumentParser(description="Runs a table of korvane end-to-end cases.")
    parser.add_argument("--bindir", required=True, help="directory of korvane and its links")
    parser.add_argument("--emulator", default="", help="command that runs the binary, or empty")
    parser.add_argument("--only", action="append", default=[], help="run the matching cases only")
    parser.add_argument("--keep", action="store_true", help="keep scratch directories of failures")
    parser.add_argument("--timeout", type=float, default=60, help="seconds per case (native)")
    parser.add_argument("--no-vmlimit", action="store_true",
                        help="run the cases that give vmlimit without the limit")
    parser.add_argument("casefile")
    options = parser.parse_args()

    binary = os.path.join(options.bindir, "korvane")
    if not os.path.isfile(binary):
        print("runner: no program %s" % binary, file=sys.stderr)
        print("0 passed, 1 failed")
        return 1

    cases = load_cases(options.casefile)
    if options.only:
        cases = [c for c in cases if any(fnmatch.fnmatchcase(str(c.get("name")), p)
                                         for p in options.only)]
    runner = Runner(options.bindir, options.emulator, options.timeout, not options.no_vmlimit)
    passed = failed = 0
    try:
        for case in cases:
            try:
                ok, report = run_case(runner, case, options.keep)
            except CaseError as e:
                ok, report = False, "FAIL %s\n  malformed case: %s\n" % (case.get("name"), e)
            if ok:
                passed += 1
            else:
                failed += 1
                sys.stdout.write(report)
            sys.stdout.flush()
    finally:
        runner.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
