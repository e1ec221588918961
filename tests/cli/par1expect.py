"""The console lines of a PAR1 verify or repair run, for the expected outputs of the tables.

Progress lines are the label, the whole percent, a point, the tenths digit, a percent sign and a
carriage return, printed only when the value changes. Volumes found by the name pattern are
loaded in the directory's own order, so their lines are matched in any order (AnyOrder).
"""

import itertools
import re

MIB = 1048576


class AnyOrder:
    """Pieces of output that may come in any order, each exactly once."""

    def __init__(self, pieces):
        self.pieces = list(pieces)


def expect(*parts):
    """The stdout (or stdout_re) entry of a case for the given parts (str or AnyOrder)."""
    if not any(isinstance(p, AnyOrder) and len(p.pieces) > 1 for p in parts):
        return {"stdout": "".join(p if isinstance(p, str) else "".join(p.pieces) for p in parts)}
    pattern = ""
    for p in parts:
        if isinstance(p, str):
            pattern += _escape(p)
        else:
            orders = ["".join(_escape(x) for x in perm)
                      for perm in itertools.permutations(p.pieces)]
            pattern += "(?:" + "|".join(orders) + ")"
    return {"stdout_re": pattern}


def _escape(text):
    return re.escape(text).replace(r"\{dir\}", "{dir}")


def progress(label, permille):
    return "%s%d.%d%%\r" % (label, permille // 10, permille % 10)


def loading(name, key=None, quiet=False):
    line = 'Loading "%s".\n' % name
    if quiet:
        return line
    if key is None:
        return line + "No new recovery volumes found\n"
    return line + "Loaded recovery volume %d\n" % key


def volumes(base, numbers, quiet=False):
    """The loading lines of the volumes found by name, in any order."""
    return AnyOrder(loading("%s.p%02d" % (base, n), n - 1, quiet) for n in numbers)


def scanning(name, size):
    """The progress of hashing a file past its first 16 KiB."""
    out, last, offset = "", 0, 16384
    piece = min(size, MIB)
    while offset < size:
        permille = offset * 1000 // size
        if permille != last:
            out += progress('Scanning: "%s": ' % name, permille)
        last = permille
        offset += min(size - offset, piece)
    return out


def found(name, size, quiet=False):
    return ("" if quiet else scanning(name, size)) + 'Target: "%s" - found.\n' % name


def missing(name):
    return 'Target: "%s" - missing.\n' % name


def no_data(name, scanned_size=0, quiet=False):
    """The line of a file that matches nothing; scanned_size when its whole hash was taken."""
    return ("" if quiet else scanning(name, scanned_size)) + 'File: "%s" - no data found.\n' % name


VERIFYING = "\nVerifying source files:\n\n"
SCANNING_EXTRA = "\nScanning extra files:\n\n"
CORRECT = "\nAll files are correct, repair is not required.\n"


def summary(ok=0, wrong=0, missing=0, damaged=0, available=0, quiet=False):
    """The empty line before it, and the summary of a set that needs repair."""
    out = "\nRepair is required.\n"
    if not quiet:
        for count, text in [(wrong, "have the wrong name"), (missing, "are missing"),
                            (damaged, "exist but are damaged"), (ok, "are ok")]:
            if count:
                out += "%d file(s) %s.\n" % (count, text)
    needed = missing + damaged
    if available < needed:
        return out + ("Repair is not possible.\nYou need %d more recovery files to be able to "
                      "repair.\n" % (needed - available))
    out += "Repair is possible.\n"
    if not quiet:
        if available > needed:
            out += "You have an excess of %d recovery files.\n" % (available - needed)
        if needed:
            out += "%d recovery files will be used to repair.\n" % needed
        elif available:
            out += "None of the recovery files will be used for the repair.\n"
    return out


def matrix(outputs):
    """The matrix set-up of a repair that rebuilds outputs files."""
    out = "Computing Reed Solomon matrix.\n"
    out += "".join(progress("Constructing: ", r * 1000 // outputs) for r in range(outputs))
    out += "Constructing: done.\n"
    last = 0
    for k in range(outputs):
        for l in range(outputs):
            value = (k * outputs + l) * 1000 // (outputs * outputs)
            if value != last:
                out += progress("Solving: ", value)
                last = value
    return out + "Solving: done.\n"


def chunk_length(largest, outputs, memory=16 * MIB):
    if largest <= memory // outputs:
        return largest
    return max((memory // outputs) & ~3, 4)


def rebuild(largest, inputs, sizes, memory=16 * MIB):
    """The rebuild's lines: progress, then per pass the bytes written to the created files."""
    outputs = len(sizes)
    chunk = chunk_length(largest, outputs, memory)
    total = largest * inputs * outputs
    out, done, offset = "", 0, 0
    while offset < largest:
        length = min(chunk, largest - offset)
        for _ in range(inputs * outputs):
            before = done * 1000 // total
            done += length
            after = done * 1000 // total
            if after != before:
                out += progress("Repairing: ", after)
        wrote = sum(max(0, min(length, size - offset)) for size in sizes)
        out += "Writing recovered data\rWrote %d bytes to disk\n" % wrote
        offset += length
    return out


def repair(largest, inputs, rebuilt, memory=16 * MIB, quiet=False):
    """Everything from the repair's start to "Repair complete.", for files rebuilt from the
    recovery data: rebuilt is a list of (name, size) in list order."""
    out = "\n"
    if not quiet:
        out += matrix(len(rebuilt))
    out += "\n"
    if not quiet:
        out += rebuild(largest, inputs, [size for _, size in rebuilt], memory)
    out += "\nVerifying repaired files:\n\n"
    out += "".join(found(name, size, quiet) for name, size in rebuilt)
    return out + "\nRepair complete.\n"


def removed(names):
    return "".join('Remove "%s".\n' % name for name in names)
