#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts, exactly, the instructions that one call of getLower executes on every architecture but x86-64, beside
the plain loop at -O3 and the signature floor, under qemu-user's processor models with and without a vector unit.

Each function is built with Debian's cross compiler into a static bench/count_calls.cpp, which makes N and then 2N
calls on a fixed text between calls of countMark. qemu runs it with one log line an instruction (-singlestep -d
exec,nochain), piped straight into bench/count_trace.cpp, so that (count of 2N - count of N) / N is one call's.
A cell is the geometric mean over a size class's sizes.

  bench/count.py [--jobs N] [--arch NAME]... [--at REV] [--check] [--write]
"""
import argparse
import concurrent.futures
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

from compare import GETLOWER_FLAGS as RELEASE_FLAGS, geomean
from report import between_markers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")

# Debian's name, the compiler's triple, qemu's name, and the processor models: qemu's default (a current processor)
# and those without the vector unit, or its wider part.
ARCHES = [
    ("arm64", "aarch64-linux-gnu", "aarch64", [None]),
    ("ppc64el", "powerpc64le-linux-gnu", "ppc64le", [None]),
    ("armhf", "arm-linux-gnueabihf", "arm", [None, "cortex-a15,neon=off"]),
    ("armel", "arm-linux-gnueabi", "arm", [None, "cortex-a15,neon=off"]),
    ("i386", "i686-linux-gnu", "i386", [None, "qemu32", "pentium3"]),
    ("s390x", "s390x-linux-gnu", "s390x", [None, "qemu,vx=off,vxeh=off,vxeh2=off"]),
    ("riscv64", "riscv64-linux-gnu", "riscv64", [None]),
    ("mips64el", "mips64el-linux-gnuabi64", "mips64el", [None]),
    ("mipsel", "mipsel-linux-gnu", "mipsel", [None]),
]

# What the front page's table says of each: the versions of getLower there, how CI runs it.
VERSIONS = {
    "arm64": "NEON",
    "ppc64el": "VSX",
    "armhf": "NEON, words",
    "armel": "words",
    "i386": "AVX2, SSE2, words",
    "s390x": "vector facility, words",
    "riscv64": "words",
    "mips64el": "words",
    "mipsel": "words",
}

CLASSES = [("1–15 B", 1, 15), ("16–128 B", 16, 128), ("129 B–2 KiB", 129, 2048), ("above 2 KiB", 2049, 1 << 30)]
# Every size to 15, then sizes with every kind of tail, to 8 KiB.
SIZES = list(range(1, 16)) + [16, 17, 24, 31, 32, 33, 47, 63, 64, 65, 100, 127, 128] + \
    [129, 150, 191, 255, 256, 257, 511, 700, 1000, 1023, 1500, 2047, 2048] + [2049, 3000, 4095, 4096, 4097, 6001, 8191, 8192]
CALLS = 10
AT = 4095

# getLower as the program builds it, as the comparison does (-fcf-protection is x86's alone); the peers as a user
# builds them, -O3 for the target.
GETLOWER_FLAGS = [f for f in RELEASE_FLAGS if f != "-fcf-protection"] + ["-fno-crossjumping", "-Wno-psabi",
                                                                        "-Dmain=lowerMain"]
PEER_FLAGS = ["-O3", "-DNDEBUG"]
FUNCTIONS = ["getLower", "plain loop", "floor"]

BEGIN = "<!-- written by bench/count.py -->"
END = "<!-- end of what bench/count.py writes -->"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def build(arch, triple, work, source):
    """The three static counting programs of one architecture: getLower, the plain loop and the floor."""
    cxx = triple + "-g++"
    out = os.path.join(work, arch)
    os.makedirs(out, exist_ok=True)
    units = {
        "getLower": (source, GETLOWER_FLAGS, "getLower"),
        "plain loop": (os.path.join(BENCH, "branch_free_loop.cpp"), PEER_FLAGS + ["-DLOWER_LOOP_NAME=plainLoop"],
                       "plainLoop"),
        "floor": (os.path.join(BENCH, "signature_floor.cpp"), PEER_FLAGS, "signatureFloor"),
    }
    programs = {}
    for function, (unit, flags, name) in units.items():
        tag = function.replace(" ", "_")
        obj = os.path.join(out, tag + ".o")
        run([cxx, "-std=c++17", *flags, "-c", unit, "-o", obj])
        program = os.path.join(out, tag)
        run([cxx, "-std=c++17", "-O2", "-DLOWER_COUNTED=" + name, os.path.join(BENCH, "count_calls.cpp"), obj,
             "-static", "-o", program])
        programs[function] = program
    return programs


def count(qemu, model, program, counter):
    """Instructions per call at every size, exact."""
    command = [qemu] + (["-cpu", model] if model else []) + ["-singlestep", "-d", "exec,nochain", program,
                                                              str(CALLS)] + [str(s) for s in SIZES]
    emulator = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    result = subprocess.run([counter], stdin=emulator.stderr, capture_output=True, text=True, check=True)
    emulator.stderr.close()
    if emulator.wait() != 0:
        raise RuntimeError("%s failed under %s" % (program, " ".join(command[:3])))
    counts = [int(line) for line in result.stdout.split()]
    # Three marks a size: the N calls, then the 2N calls, then the set-up of the next size.
    if len(counts) != 3 * len(SIZES) - 1:
        raise RuntimeError("%s: %d counts for %d sizes" % (program, len(counts), len(SIZES)))
    return {size: (counts[3 * i + 1] - counts[3 * i]) / CALLS for i, size in enumerate(SIZES)}


def cells(per_size):
    return [geomean([c for s, c in per_size.items() if low <= s <= high]) for _, low, high in CLASSES]


def version(command):
    return run(command + ["--version"]).stdout.splitlines()[0]


def table(results, rows):
    gcc = re.sub(r"^\S+ ", "", version(["aarch64-linux-gnu-g++"]))
    qemu = re.sub(r"^qemu-aarch64 version ", "", version(["qemu-aarch64"]))
    date = datetime.date.today().isoformat()
    lines = ["Instructions per call, counted under qemu-user %s, built by GCC %s, %s. Each cell: `getLower` / the "
             "plain loop at `-O3` / the signature floor, the geometric mean over the class's sizes; the last "
             "column is %s B alone." % (qemu, gcc, date, format(AT, ",")), "",
             "| architecture | processor model | " + " | ".join(c[0] for c in CLASSES) + " | at %s B |" % format(AT, ","),
             "| --- | --- |" + " ---: |" * (len(CLASSES) + 1)]
    for arch, model in rows:
        per = results[(arch, model)]
        row = [arch, "`%s`" % model if model else "default"]
        classes = [cells(per[f]) for f in FUNCTIONS]
        for i in range(len(CLASSES)):
            row.append(" / ".join(format(round(classes[f][i]), ",") for f in range(len(FUNCTIONS))))
        row.append(" / ".join(format(round(per[f][AT]), ",") for f in FUNCTIONS))
        lines.append("| " + " | ".join(row) + " |")
    return lines


def front_page(results, arches):
    """The front page's architecture table: x86-64 is judged by time, the others by these counts."""
    lines = ["| architecture | tested in CI | versions | instructions at %s B: `getLower` / plain loop |" %
             format(AT, ","), "| --- | --- | --- | ---: |",
             "| x86-64 | natively (g++, clang++), `-cpu Haswell`, `-cpu qemu64` | AVX-512, AVX2, SSE2 | "
             "timed instead: Performance |"]
    for arch, _, qemu, models in arches:
        per = results[(arch, None)]
        ci = ", ".join(["`qemu-%s`" % qemu] + ["`-cpu %s`" % m for m in models if m])
        lines.append("| %s | %s | %s | %s / %s |" % (arch, ci, VERSIONS[arch], format(round(per["getLower"][AT]), ","),
                                                      format(round(per["plain loop"][AT]), ",")))
    return lines


def write(path, lines):
    text = between_markers(path, [""] + lines + [""], BEGIN, END)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="processes at once")
    parser.add_argument("--arch", action="append", help="only this architecture (again for more)")
    parser.add_argument("--at", help="count getLower as it stood at this commit")
    parser.add_argument("--check", action="store_true",
                        help="fail where getLower does not execute fewer instructions than the plain loop in a cell")
    parser.add_argument("--write", action="store_true", help="put the table into bench/README.md")
    args = parser.parse_args()
    if args.write and (args.arch or args.at):
        sys.exit("count.py: --write takes today's getLower on every architecture, without --arch or --at")
    arches = [a for a in ARCHES if not args.arch or a[0] in args.arch]
    if args.arch and len(arches) != len(set(args.arch)):
        sys.exit("count.py: architectures are " + " ".join(a[0] for a in ARCHES))
    for _, triple, qemu, _ in arches:
        for tool in (triple + "-g++", "qemu-" + qemu):
            if shutil.which(tool) is None:
                sys.exit("count.py: %s is needed (Debian: g++-%s, qemu-user)" % (tool, triple))

    with tempfile.TemporaryDirectory(prefix="lower-count-") as work:
        counter = os.path.join(work, "count_trace")
        run(["g++", "-std=c++17", "-O2", os.path.join(BENCH, "count_trace.cpp"), "-o", counter])
        source = os.path.join(ROOT, "main.cpp")
        if args.at:
            source = os.path.join(work, "main.cpp")
            with open(source, "w", encoding="utf-8") as f:
                f.write(run(["git", "-C", ROOT, "show", args.at + ":main.cpp"]).stdout)
        print("building for %d architectures..." % len(arches), flush=True)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            built = dict(zip([a[0] for a in arches],
                             pool.map(lambda a: build(a[0], a[1], work, source), arches)))
            jobs = {}
            for arch, _, qemu, models in arches:
                for model in models:
                    for function in FUNCTIONS:
                        jobs[(arch, model, function)] = pool.submit(count, "qemu-" + qemu, model,
                                                                    built[arch][function], counter)
            results = {}
            for done, ((arch, model, function), job) in enumerate(jobs.items(), 1):
                results.setdefault((arch, model), {})[function] = job.result()
                print("counted %d of %d: %s%s, %s" % (done, len(jobs), arch, " -cpu " + model if model else "",
                                                      function), flush=True)
    rows = [(a[0], m) for a in arches for m in a[3]]
    text = table(results, rows)
    print()
    print("\n".join(text))
    if args.write:
        write(os.path.join(BENCH, "README.md"), text)
        write(os.path.join(ROOT, "README.md"), front_page(results, arches))
    if args.check:
        behind = []
        for arch, model in rows:
            per = results[(arch, model)]
            mine, loop = cells(per["getLower"]), cells(per["plain loop"])
            for (name, _, _), a, b in zip(CLASSES, mine, loop):
                if a >= b:
                    behind.append("%s%s, %s: getLower %.0f, the plain loop %.0f" %
                                  (arch, " -cpu " + model if model else "", name, a, b))
        if behind:
            print("getLower does not execute fewer instructions than the plain loop in:\n  " + "\n  ".join(behind))
            sys.exit(1)
        print("getLower executes fewer instructions than the plain loop in all %d cells" % (len(rows) * len(CLASSES)))


if __name__ == "__main__":
    main()
