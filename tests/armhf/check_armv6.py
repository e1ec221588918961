#!/usr/bin/env python3
"""Checks that the armhf deliverables are ARMv6 code through and through, so that they start and
run on an ARM1176 (ARMv6, VFPv2, hard-float, no Thumb-2).

Usage:
    check_armv6.py --tools PREFIX --compiler CC --sysroot DIR
                   [--program FILE]... [--archive FILE]...

PREFIX names the binutils (PREFIX + "readelf", "objdump", "nm"). Each --program (a linked
executable) and each --archive (a static library of our own objects) must carry the build
attributes Tag_CPU_arch v6, Tag_FP_arch VFPv2 and Tag_ABI_VFP_args VFP registers, and no Thumb-2.
The linker merges the attributes of everything it links to the highest architecture among them,
so a program's own attributes already answer for its start files and static libgcc parts; those
inputs (found through CC and DIR as the link finds them) are checked one by one as well, to name
the culprit. The machine code itself is checked too: no Thumb code at all (everything is built in
ARM mode), and no ARM instruction that an ARM1176 lacks (ARMv6T2, ARMv7 and later, NEON,
VFPv3 and later), however it got there. A program must need only the standard runtime libraries,
each found in DIR and held to the same rules as the start files (their code is read only where
symbols tell it from data: a board's own libraries are stripped), and must take the C library
from the shared libc (a program with libc.a linked in starts, and fails, in odd ways).
Prints every problem found and exits non-zero when there is any.
"""

import argparse
import os
import re
import subprocess
import sys

STANDARD_LIBRARIES = {"libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6",
                      "ld-linux-armhf.so.3"}
# Files every C++ program links besides its own objects.
STARTUP_FILES = ["crt1.o", "crti.o", "crtn.o", "crtbegin.o", "crtend.o", "libgcc.a",
                 "libgcc_eh.a", "libc_nonshared.a"]
# Architectures an ARM1176 runs.
ARM1176_ARCHES = {"v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6K"}

# ARM-mode mnemonics of ARMv6T2, ARMv7, ARMv7VE and ARMv8 (AArch32), none of which an ARM1176 has.
NEWER_MNEMONICS = re.compile(
    r"(movw|movt|bfc|bfi|sbfx|ubfx|rbit|mls|ldrht|ldrsht|ldrsbt|strht|sdiv|udiv|dmb|dsb|isb|pli|"
    r"pldw|dbg|eret|hvc|sevl|lda|ldab|ldah|ldaex[bhd]?|stl|stlb|stlh|stlex[bhd]?|crc32c?[bhw]|"
    r"aes[a-z]+|sha1[a-z0-9]+|sha256[a-z0-9]+)")
# The VFPv2 instructions (anything else starting with "v" is NEON, VFPv3 or later).
VFPV2_MNEMONICS = {"vadd", "vsub", "vmul", "vnmul", "vmla", "vmls", "vnmla", "vnmls", "vdiv",
                   "vabs", "vneg", "vsqrt", "vcmp", "vcmpe", "vcvt", "vcvtr", "vmov", "vmrs",
                   "vmsr", "vldr", "vstr", "vldmia", "vldmdb", "vstmia", "vstmdb", "vpush",
                   "vpop"}
VFPV2_TYPES = re.compile(r"(\.f32|\.f64|\.32|\.[su]32\.f(32|64)|\.f(32|64)\.[su]32|\.f32\.f64|"
                         r"\.f64\.f32)?")
CONDITION = re.compile(r"(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)$")
NEWER_REGISTERS = re.compile(r"\b(q([0-9]|1[0-5])|d(1[6-9]|2[0-9]|3[01]))\b")
# A disassembled instruction: address, encoding (two halfwords for 32-bit Thumb), mnemonic.
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+([0-9a-f]{8}|[0-9a-f]{4} [0-9a-f]{4}|[0-9a-f]{4})"
                         r"\s+(\S+)\s*([^;@]*)")
FUNCTION = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
# The unwinder's save and restore of d16-d31, reached only for frames that saved those registers,
# which code for VFPv2 never does.
D16_D31_UNWINDING = {"__gnu_Unwind_Save_VFP_D_16_to_31", "__gnu_Unwind_Restore_VFP_D_16_to_31"}
MAPPING_THUMB = re.compile(r"\s\$t(\.\d+)?$")
MAPPING_ARM = re.compile(r"\s\$a(\.\d+)?$")


def tool(options, name, *args):
    p = subprocess.run([options.tools + name] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True)
    if p.returncode != 0:
        raise SystemExit("%s%s %s failed: %s" % (options.tools, name, " ".join(args), p.stderr))
    return p.stdout


def attribute_units(options, path):
    """(unit name, {tag: value}) for the file or for every member of an archive."""
    units = []
    current = {"name": path, "tags": None}
    for line in tool(options, "readelf", "-A", path).splitlines():
        if line.startswith("File: "):
            current = {"name": line[6:].strip(), "tags": None}
        elif line.strip() == "File Attributes":
            current["tags"] = {}
            units.append(current)
        elif current["tags"] is not None and ":" in line and line.startswith("  Tag_"):
            tag, value = line.strip().split(":", 1)
            current["tags"][tag] = value.strip()
    return units


def check_attributes(options, path, strict, problems):
    """strict: our own code, exactly v6 with VFPv2 and the VFP argument convention; otherwise
    (start files, libraries) anything an ARM1176 runs."""
    units = attribute_units(options, path)
    if not units:
        problems.append("%s: no build attributes" % path)
    for unit in units:
        tags = unit["tags"]
        where = unit["name"]
        arch = tags.get("Tag_CPU_arch")
        thumb = tags.get("Tag_THUMB_ISA_use")
        fp = tags.get("Tag_FP_arch")
        if strict and arch != "v6" or arch not in ARM1176_ARCHES:
            problems.append("%s: Tag_CPU_arch %s" % (where, arch))
        if thumb is not None and thumb.startswith("Thumb-2"):
            problems.append("%s: Tag_THUMB_ISA_use %s" % (where, thumb))
        if strict and fp != "VFPv2" or fp not in (None, "VFPv1", "VFPv2"):
            problems.append("%s: Tag_FP_arch %s" % (where, fp))
        if "Tag_Advanced_SIMD_arch" in tags:
            problems.append("%s: Tag_Advanced_SIMD_arch %s" % (
                where, tags["Tag_Advanced_SIMD_arch"]))
        if strict and tags.get("Tag_ABI_VFP_args") != "VFP registers":
            problems.append("%s: Tag_ABI_VFP_args %s" % (where, tags.get("Tag_ABI_VFP_args")))


def names(mnemonic):
    """The mnemonic without its data types, as it is and without a condition code."""
    name = mnemonic.split(".")[0]
    return {name, CONDITION.sub("", name)}


def newer_instruction(mnemonic, operands):
    """Why an ARM-mode instruction needs more than an ARM1176, or None."""
    bases = names(mnemonic)
    if not mnemonic.startswith("v"):
        return "not in ARMv6" if any(NEWER_MNEMONICS.fullmatch(n) for n in bases) else None
    types = mnemonic[len(mnemonic.split(".")[0]):]
    if not bases & VFPV2_MNEMONICS or not VFPV2_TYPES.fullmatch(types):
        return "not VFPv2"
    if NEWER_REGISTERS.search(operands):
        return "register beyond VFPv2"
    if bases & {"vmov", "vcvt"} and "#" in operands:
        return "VFPv3 immediate form"
    return None


def check_code(options, path, own, problems, stripped_ok=False, limit=20):
    """No instruction an ARM1176 lacks. Our own code (own) holds no Thumb code at all, since it is
    built in ARM mode; the runtime's may hold Thumb-1 (libgcc's interworking helpers), never the
    32-bit Thumb-2 instructions beyond BL and BLX, which Thumb-1 has too. Code without mapping
    symbols cannot be told from data: a problem, unless stripped_ok (the libraries and start
    files of a board's own sysroot are stripped), when the code is not looked at: what of it a
    program links is still read in the program."""
    symbols = tool(options, "nm", "-a", "--special-syms", path).splitlines()
    thumb = [s for s in symbols if MAPPING_THUMB.search(s)]
    if own and thumb:
        problems.append("%s: %d Thumb code regions (mapping symbols $t)" % (path, len(thumb)))
    mapped = thumb or any(MAPPING_ARM.search(s) for s in symbols)
    if stripped_ok and not mapped:
        return
    found = []
    function = None
    instructions = 0
    for line in tool(options, "objdump", "-d", "-w", path).splitlines():
        label = FUNCTION.match(line)
        if label:
            function = label.group(1)
            continue
        m = INSTRUCTION.match(line)
        if not m:
            continue
        encoding, mnemonic, operands = m.groups()
        instructions += 1
        if " " in encoding:
            if mnemonic not in ("bl", "blx"):
                found.append("32-bit Thumb instruction: " + line.strip())
        elif len(encoding) == 8 and not mnemonic.startswith("."):
            why = newer_instruction(mnemonic, operands)
            if why and function not in D16_D31_UNWINDING:
                found.append("%s: %s" % (why, line.strip()))
    if instructions and not mapped:
        problems.append("%s: no mapping symbols: the code cannot be told from data" % path)
    for f in found[:limit]:
        problems.append("%s: %s" % (path, f))
    if len(found) > limit:
        problems.append("%s: ... %d instructions in all" % (path, len(found)))


def find_library(sysroot, name):
    for d in ("lib", "usr/lib", "lib/arm-linux-gnueabihf", "usr/lib/arm-linux-gnueabihf"):
        path = os.path.join(sysroot, d, name)
        if os.path.exists(path):
            return path
    return None


def check_program(options, path, problems, checked):
    dynamic = tool(options, "readelf", "-d", "-l", path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    if not needed:
        problems.append("%s: not a dynamic program" % path)
    interpreter = re.search(r"Requesting program interpreter: ([^\]]+)\]", dynamic)
    if not interpreter or interpreter.group(1) != "/lib/ld-linux-armhf.so.3":
        problems.append("%s: program interpreter %s" % (
            path, interpreter.group(1) if interpreter else "missing"))
    for name in needed + ["ld-linux-armhf.so.3"]:
        if name not in STANDARD_LIBRARIES:
            problems.append("%s: needs %s, not a standard runtime library" % (path, name))
            continue
        library = find_library(options.sysroot, name)
        if library is None:
            problems.append("%s: needs %s, which %s does not hold" % (path, name, options.sysroot))
        elif library not in checked:
            checked.append(library)
            check_attributes(options, library, False, problems)
            check_code(options, library, False, problems, stripped_ok=True)
    if not re.search(r"^\s+U __libc_start_main\b", tool(options, "nm", "-D", path), re.M):
        problems.append("%s: __libc_start_main is not taken from the shared libc" % path)


def startup_files(options):
    paths = []
    for name in STARTUP_FILES:
        p = subprocess.run([options.compiler, "--sysroot=" + options.sysroot,
                            "-print-file-name=" + name], stdout=subprocess.PIPE,
                           universal_newlines=True)
        path = p.stdout.strip()
        if p.returncode != 0 or not os.path.isabs(path):
            raise SystemExit("%s does not find %s" % (options.compiler, name))
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser(description="Checks that the armhf build is ARMv6 code.")
    parser.add_argument("--tools", required=True, help="binutils prefix")
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--sysroot", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--archive", action="append", default=[])
    options = parser.parse_args()

    problems = []
    checked = []
    for path in options.program:
        checked.append(path)
        check_attributes(options, path, True, problems)
        check_code(options, path, True, problems)
        check_program(options, path, problems, checked)
    for path in options.archive:
        checked.append(path)
        check_attributes(options, path, True, problems)
        check_code(options, path, True, problems)
    for path in startup_files(options):
        checked.append(path)
        check_attributes(options, path, False, problems)
        check_code(options, path, False, problems, stripped_ok=True)
    for p in problems:
        print(p)
    print("checked: " + " ".join(checked))
    print("%d files checked, %d problems" % (len(checked), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
