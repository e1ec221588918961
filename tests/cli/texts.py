"""Fixed texts of korvane: version, notice, usage; shared by the case tables."""

VERSION = "korvane version 0.7.2\n"

# The -VV notice: our own wording, laid out as a blank line, four copyright lines, a
# blank line, a one-line warranty disclaimer, a blank line, a four-line licence paragraph, a
# blank line).
NOTICE = (
    "\n"
    "Copyright (C) 2026 the korvane developers: the korvane program.\n"
    "Copyright (C) 2026 the korvane developers: the PAR2 and PAR1 formats.\n"
    "Copyright (C) 2026 the korvane developers: the Galois field and Reed-Solomon code.\n"
    "Copyright (C) 2026 the korvane developers: the MD5 and CRC-32 code.\n"
    "\n"
    "korvane comes with no warranty of any kind, as far as the law allows.\n"
    "\n"
    "You may run, copy, study and change korvane, and pass it on to others\n"
    "as it is or changed, for any purpose. Keep these lines with every copy\n"
    "you pass on, and mark a changed copy as changed, so that those who get\n"
    "it know where it came from and that these same terms apply to it.\n"
    "\n"
)

# The notice's layout alone, as a regular expression over the whole output of -VV.
NOTICE_LAYOUT_RE = (
    r"korvane version 0\.7\.2\n"
    r"\n"
    r"(?:Copyright [^\n]*the korvane developers[^\n]*\n){4}"
    r"\n"
    r"[^\n]+\n"
    r"\n"
    r"(?:[^\n]+\n){4}"
    r"\n"
)

USAGE_LINES = [
    "Usage:",
    "  korvane -h  : show this help",
    "  korvane -V  : show version",
    "  korvane -VV : show version and copyright",
    "",
    "  korvane c(reate) [options] <PAR2 file> [files] : Create PAR2 files",
    "  korvane v(erify) [options] <PAR2 file> [files] : Verify files using PAR2 file",
    "  korvane r(epair) [options] <PAR2 file> [files] : Repair files using PAR2 files",
    "",
    "You may also leave out the \"c\", \"v\", and \"r\" commands by using \"korvanecreate\",",
    "\"korvaneverify\", or \"korvanerepair\" instead.",
    "",
    "Options:",
    "",
    "  -a<file> : Set the main PAR2 archive name",
    "  -b<n>    : Set the Block-Count",
    "  -s<n>    : Set the Block-Size (don't use both -b and -s)",
    "  -r<n>    : Level of redundancy (%%)",
    "  -r<c><n> : Redundancy target size, <c>=g(iga),m(ega),k(ilo) bytes",
    "  -c<n>    : Recovery block count (Don't use both -r and -c)",
    "  -f<n>    : First Recovery-Block-Number",
    "  -u       : Uniform recovery file sizes",
    "  -l       : Limit size of recovery files (don't use both -u and -l)",
    "  -n<n>    : Number of recovery files (don't use both -n and -l)",
    "  -m<n>    : Memory (in MB) to use",
    "  -v [-v]  : Be more verbose",
    "  -q [-q]  : Be more quiet (-q -q gives silence)",
    "  -p       : Purge backup files and par files on successful recovery or",
    "             when no recovery is needed",
    "  -R       : Recurse into subdirectories (only useful on create)",
    "  -N       : data skipping (find badly mispositioned data blocks)",
    "  -S<n>    : Skip leaway (distance +/- from expected block position)",
    "  -B<path> : Set the basepath to use as reference for the datafiles",
    "  --       : Treat all following arguments as filenames",
    "",
]
USAGE = "".join(line + "\n" for line in USAGE_LINES)
assert len(USAGE_LINES) == 35

# The lines that reach an engine that is not built yet (exit code 7).
VERIFY2_NOT_YET = "Verifying PAR2 recovery sets is not available yet.\n"
REPAIR2_NOT_YET = "Repairing with PAR2 recovery sets is not available yet.\n"
VERIFY1_NOT_YET = "Verifying PAR1 recovery sets is not available yet.\n"
REPAIR1_NOT_YET = "Repairing with PAR1 recovery sets is not available yet.\n"
NOT_YET_CODE = 7
