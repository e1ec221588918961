"""Round trips of PAR2 sets under a fixed seed: korvane creates a set for random files, the files
are damaged within (or, for a few cases, beyond) what the recovery blocks can rebuild, and
verify, repair and a second verify must give the exit codes and files that the damage calls
for. The planning, the damage and the checks are in damage.py; each case's name carries its seed
and parameters, and damage.case(index, seed, purpose) rebuilds it."""

import random

import damage

SEED = 20261221

# Cases that must hold a given damage kind or outcome, then cases drawn freely.
PURPOSES = (
    ["swap", "swap", "rename", "rename", "scatter", "scatter-target", "scatter-target",
     "scatter-target", "delete", "deletedir", "deletedir", "cut", "cut", "cut", "append",
     "flipappend", "flip", "volume", "volflip", "volflip", "zero", "zero", "intact", "purge",
     "purge", "chunked", "twins", "twins", "heavy", "heavy", "heavy", "clash", "clash2",
     "parlike", "parlike", "intactpurge", "insert", "insert", "remove", "remove"]
    + ["fail"] * 6 + ["failpurge"]
    + ["any"] * 16
)

_rng = random.Random(SEED)
CASES = [damage.case(i, _rng.randrange(1, 10 ** 6), purpose)
         for i, purpose in enumerate(PURPOSES)]
