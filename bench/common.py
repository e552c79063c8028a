#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the checks and benchmarks share: the configurations of cmake/architectures.txt and what qemu-user, whose
options and processor models differ between its versions, is asked for them; the size classes; getLower's flags
as the program builds it; the geometric mean.

  bench/common.py names                    every configuration's name
  bench/common.py field NAME FIELD         one field of a row (triple, qemu, flags as the compiler takes them)
  bench/common.py models NAME PROGRAM...   the models beside the default, as this qemu spells them, found by
                                           running PROGRAM (a static program of that configuration) under each
"""
import collections
import math
import os
import subprocess
import sys

# The size classes, in bytes, that every table groups its sizes into.
CLASSES = [("1–15 B", 1, 15), ("16–128 B", 16, 128), ("129 B–2 KiB", 129, 2048), ("2 KiB–1 MiB", 2049, 1 << 20)]
# getLower as the program builds it (CMakeLists.txt's release flags).
GETLOWER_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-fstack-protector-strong", "-fstack-clash-protection",
                  "-fcf-protection", "-D_FORTIFY_SOURCE=2"]


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def release():
    """This machine's system, as os-release names it, and its version number."""
    fields = {}
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                fields[key] = value.strip('"')
    except OSError:
        pass
    return fields.get("NAME", "Linux").replace(" GNU/Linux", ""), fields.get("VERSION_ID", "")


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "cmake", "architectures.txt")
Row = collections.namedtuple("Row", "name debian triple qemu flags limit models")
# What bench/count.py --check holds getLower to: instructions per vector of width bytes beyond the floor, under the
# model (None: qemu's default).
Limit = collections.namedtuple("Limit", "per width model")


def limit(field):
    if field == "-":
        return None
    per, rest = field.split("/", 1)
    width, model = rest.split("@", 1)
    return Limit(float(per), int(width), None if model == "default" else model)


def rows():
    found = []
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            fields = line.split("#", 1)[0].split()
            if not fields or fields[0] == "name":
                continue
            name, debian, triple, qemu, flags, bound = fields[:6]
            models = [] if fields[6:] == ["-"] else fields[6:]
            found.append(Row(name, debian, triple, qemu, [] if flags == "-" else flags.split(","), limit(bound),
                             models))
    return found


def row(name):
    for each in rows():
        if each.name == name:
            return each
    raise KeyError("no configuration '%s' in %s (%s)" % (name, TABLE, " ".join(r.name for r in rows())))


def runs(qemu, model, program):
    command = ["qemu-" + qemu] + (["-cpu", model] if model else []) + program
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, check=False).returncode == 0


def models(configuration, program):
    """Each model as this qemu takes it: the first of its spellings under which the program (and its arguments)
    runs."""
    chosen = []
    for spellings in configuration.models:
        for spelling in spellings.split("|"):
            if runs(configuration.qemu, spelling, program):
                chosen.append(spelling)
                break
        else:
            raise RuntimeError("qemu-%s runs %s under none of %s" % (configuration.qemu, program[0], spellings))
    return chosen


def one_instruction_a_block(qemu):
    """qemu's option for a translation block of one instruction: -singlestep up to 7.2, -one-insn-per-tb later."""
    usage = subprocess.run(["qemu-" + qemu, "-h"], capture_output=True, text=True, check=False).stdout
    return "-one-insn-per-tb" if "-one-insn-per-tb" in usage else "-singlestep"


def main(argv):
    if argv[:1] == ["names"] and len(argv) == 1:
        print("\n".join(r.name for r in rows()))
    elif argv[:1] == ["field"] and len(argv) == 3:
        value = getattr(row(argv[1]), argv[2])
        print(" ".join(value) if isinstance(value, list) else value)
    elif argv[:1] == ["models"] and len(argv) >= 3:
        print("\n".join(models(row(argv[1]), argv[2:])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
