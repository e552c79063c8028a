#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts, exactly, the instructions that one call of getLower executes on every architecture but x86-64, beside
the plain loop at -O3 and the signature floor, under qemu-user's processor models with and without a vector unit.

Each function is built with Debian's cross compiler, with the flags of its configuration (cmake/architectures.txt),
into a static bench/count_calls.cpp, which makes N and then 2N calls on a fixed text between calls of countMark.
qemu runs it with one log line an instruction (-singlestep or -one-insn-per-tb, -d exec,nochain), piped straight
into bench/count_trace.cpp, so that (count of 2N - count of N) / N is one call's. A cell is the geometric mean over
a size class's sizes. --check also fails where a version does not do its unit's work above 2 KiB: vectors at most
half the instructions of words, a wider version at most 0.8 times a narrower one's.

  bench/count.py [--jobs N] [--arch NAME]... [--at REV] [--check] [--write]   (NAME: a configuration)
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

import common
from common import CLASSES, GETLOWER_FLAGS as RELEASE_FLAGS, geomean
from report import between_markers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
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


def build(configuration, work, source, with_probe):
    """The three static counting programs of one configuration, getLower, the plain loop and the floor, and the probe
    that names getLower's versions and the one that each processor model gets."""
    cxx = configuration.triple + "-g++"
    out = os.path.join(work, configuration.name)
    os.makedirs(out, exist_ok=True)
    flags = configuration.flags
    units = {
        "getLower": (source, GETLOWER_FLAGS, "getLower"),
        "plain loop": (os.path.join(BENCH, "plain_loop.cpp"), PEER_FLAGS + ["-DLOWER_LOOP_NAME=plainLoop"],
                       "plainLoop"),
        "floor": (os.path.join(BENCH, "signature_floor.cpp"), PEER_FLAGS, "signatureFloor"),
    }
    programs = {}
    for function, (unit, unit_flags, name) in units.items():
        tag = function.replace(" ", "_")
        obj = os.path.join(out, tag + ".o")
        run([cxx, "-std=c++17", *flags, *unit_flags, "-c", unit, "-o", obj])
        program = os.path.join(out, tag)
        run([cxx, "-std=c++17", *flags, "-O2", "-DLOWER_COUNTED=" + name, os.path.join(BENCH, "count_calls.cpp"),
             obj, "-static", "-o", program])
        programs[function] = program
    # The probe includes the tree's main.cpp, which is the source counted where there is a probe (without --at).
    if with_probe:
        probe = os.path.join(out, "probe")
        run([cxx, "-std=c++17", *flags, *GETLOWER_FLAGS, os.path.join(ROOT, "tests", "clone_probe.cpp"),
             os.path.join(out, "getLower.o"), "-static", "-o", probe])
        programs["probe"] = probe
    return programs


def probe(qemu, model, program):
    """The versions that getLower has, and the one that it runs under the model."""
    command = ["qemu-" + qemu] + (["-cpu", model] if model else []) + [program]
    lines = dict(line.split(": ", 1) for line in run(command).stdout.splitlines() if ": " in line)
    return lines["versions"], lines["picked"]


def count(qemu, model, program, counter):
    """Instructions per call at every size, exact."""
    command = ["qemu-" + qemu] + (["-cpu", model] if model else []) + [common.one_instruction_a_block(qemu), "-d",
                                                                       "exec,nochain", program, str(CALLS)] + \
        [str(s) for s in SIZES]
    emulator = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        result = subprocess.run([counter], stdin=emulator.stderr, capture_output=True, text=True, check=True)
    except BaseException:
        # Where the counter failed, the emulator would wait on its pipe for ever.
        emulator.kill()
        emulator.wait()
        raise
    finally:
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


def toolchain(first):
    """GCC's, qemu's and the system's versions, as the tables name them, asked of the first configuration's tools."""
    gcc = re.search(r"\d+\.\d+(\.\d+)?", re.sub(r"\([^)]*\)", "", version([first.triple + "-g++"]))).group(0)
    qemu = re.search(r"version (\S+)", version(["qemu-" + first.qemu])).group(1)
    system, number = common.release()
    return "GCC %s, qemu %s, %s %s" % (gcc, qemu, system, number)


def release_markers():
    """bench/README.md's section for this system's release, so that the releases' counts stand side by side."""
    system, number = common.release()
    return ("<!-- written by bench/count.py on %s %s -->" % (system, number),
            "<!-- end of what bench/count.py writes on %s %s -->" % (system, number))


def table(results, rows, picked, first):
    system, number = common.release()
    lines = ["### %s %s" % (system, number), "",
             "Instructions per call, built by the cross compilers and counted under qemu-user (%s), %s. Each cell: "
             "`getLower` / the plain loop at `-O3` / the signature floor, the geometric mean over the class's sizes; "
             "the last column is %s B alone." % (toolchain(first), datetime.date.today().isoformat(), format(AT, ",")), "",
             "| architecture | processor model | version | " + " | ".join(c[0] for c in CLASSES) +
             " | at %s B |" % format(AT, ","),
             "| --- | --- | --- |" + " ---: |" * (len(CLASSES) + 1)]
    for arch, model in rows:
        per = results[(arch, model)]
        row = [arch, "`%s`" % model if model else "default", picked.get((arch, model), "?")]
        classes = [cells(per[f]) for f in FUNCTIONS]
        for i in range(len(CLASSES)):
            row.append(" / ".join(format(round(classes[f][i]), ",") for f in range(len(FUNCTIONS))))
        row.append(" / ".join(format(round(per[f][AT]), ",") for f in FUNCTIONS))
        lines.append("| " + " | ".join(row) + " |")
    return lines


def front_page(results, configurations, models, versions):
    """The front page's architecture table: x86-64 is judged by time, the others by these counts."""
    lines = ["Counted with %s; [`bench/README.md`](bench/README.md#other-architectures-instructions-per-call) has every release's "
             "counts." % toolchain(configurations[0]), "",
             "| architecture | tested in CI | versions | instructions at %s B: `getLower` / plain loop |" %
             format(AT, ","), "| --- | --- | --- | ---: |",
             "| x86-64 | natively (g++, clang++), `-cpu Haswell`, `-cpu SandyBridge`, `-cpu qemu64` | AVX-512, AVX2, "
             "SSE2 | timed instead: Performance |"]
    for configuration in configurations:
        per = results[(configuration.name, None)]
        built = " ".join(configuration.flags)
        ci = ", ".join(["`qemu-%s`" % configuration.qemu] + ["`-cpu %s`" % m for m in models[configuration.name]])
        lines.append("| %s%s | %s | %s | %s / %s |" % (
            configuration.debian, ", `%s`" % built if built else "", ci, versions[configuration.name],
            format(round(per["getLower"][AT]), ","), format(round(per["plain loop"][AT]), ",")))
    return lines


def unit_work(results, configurations, models, picked, versions):
    """Where a version runs under no model, or does not do its unit's work above 2 KiB against the next version of
    its list, under the first model that runs each."""
    short = []
    above = len(CLASSES) - 1
    for configuration in configurations:
        chain = [None] + models[configuration.name]
        names = versions[configuration.name].split(", ")
        first = {}
        for model in chain:
            first.setdefault(picked[(configuration.name, model)], model)
        missing = [n for n in names if n not in first]
        if missing:
            short.append("%s: no processor model runs %s" % (configuration.name, ", ".join(missing)))
            continue
        for wider, narrower in zip(names, names[1:]):
            bound = 0.5 if narrower == "words" else 0.8
            mine = [cells(results[(configuration.name, first[n])]["getLower"])[above] for n in (wider, narrower)]
            verdict = "%s: %s %.0f against %s %.0f (at most %.1f times)" % (
                configuration.name, wider, mine[0], narrower, mine[1], bound)
            print("above 2 KiB, " + verdict)
            if mine[0] > bound * mine[1]:
                short.append(verdict)
    return short


def over_limits(results, configurations, picked):
    """Where getLower takes more at AT bytes than its configuration's limit allows beyond the floor."""
    over = []
    for configuration in configurations:
        bound = configuration.limit
        if bound is None:
            continue
        key = (configuration.name, bound.model)
        where = "-cpu " + bound.model if bound.model else "the default model"
        if key not in results:
            over.append("%s: its limit's model, %s, is not among those counted" % (configuration.name, where))
            continue
        if picked.get(key) == "words":
            print("%s: under %s getLower runs words: this compiler built no vector version for it, so its limit "
                  "is not held here" % (configuration.name, where))
            continue
        per = results[key]
        allowed = per["floor"][AT] + bound.per * AT / bound.width
        verdict = "%s under %s (%s): %.0f at %s B, the limit %.0f (the floor %.0f and %s a %d-byte vector)" % (
            configuration.name, where, picked.get(key, "?"), per["getLower"][AT], format(AT, ","), allowed,
            per["floor"][AT], format(bound.per, "g"), bound.width)
        print("limit: " + verdict)
        if per["getLower"][AT] > allowed:
            over.append(verdict)
    return over


def write(path, lines, begin=BEGIN, end=END):
    text = between_markers(path, [""] + lines + [""], begin, end)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="processes at once")
    parser.add_argument("--arch", action="append", help="only this configuration (again for more)")
    parser.add_argument("--at", help="count getLower as it stood at this commit")
    parser.add_argument("--check", action="store_true",
                        help="fail where getLower does not execute fewer instructions than the plain loop in a cell")
    parser.add_argument("--write", action="store_true", help="put the table into bench/README.md")
    args = parser.parse_args()
    if args.write and (args.arch or args.at):
        sys.exit("count.py: --write takes today's getLower on every configuration, without --arch or --at")
    configurations = [c for c in common.rows() if not args.arch or c.name in args.arch]
    if args.arch and len(configurations) != len(set(args.arch)):
        sys.exit("count.py: configurations are " + " ".join(c.name for c in common.rows()))
    for configuration in configurations:
        for tool in (configuration.triple + "-g++", "qemu-" + configuration.qemu):
            if shutil.which(tool) is None:
                sys.exit("count.py: %s is needed (Debian: g++-%s, qemu-user)" % (tool, configuration.triple))

    with tempfile.TemporaryDirectory(prefix="lower-count-") as work:
        counter = os.path.join(work, "count_trace")
        run(["g++", "-std=c++17", "-O2", os.path.join(BENCH, "count_trace.cpp"), "-o", counter])
        source = os.path.join(work, "main.cpp")
        with open(source, "w", encoding="utf-8") as f:
            if args.at:
                f.write(run(["git", "-C", ROOT, "show", args.at + ":main.cpp"]).stdout)
            else:
                with open(os.path.join(ROOT, "main.cpp"), encoding="utf-8") as today:
                    f.write(today.read())
        print("building for %d configuration%s..." % (len(configurations), "" if len(configurations) == 1 else "s"),
              flush=True)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            built = dict(zip([c.name for c in configurations],
                             pool.map(lambda c: build(c, work, source, not args.at), configurations)))
            models = {c.name: common.models(c, [built[c.name]["getLower"], "1", "1"]) for c in configurations}
            picked, versions = {}, {}
            for configuration in configurations:
                for model in [None] + models[configuration.name]:
                    if "probe" in built[configuration.name]:
                        versions[configuration.name], picked[(configuration.name, model)] = probe(
                            configuration.qemu, model, built[configuration.name]["probe"])
            jobs = {}
            for configuration in configurations:
                for model in [None] + models[configuration.name]:
                    for function in FUNCTIONS:
                        jobs[(configuration.name, model, function)] = pool.submit(
                            count, configuration.qemu, model, built[configuration.name][function], counter)
            results = {}
            for done, ((name, model, function), job) in enumerate(jobs.items(), 1):
                results.setdefault((name, model), {})[function] = job.result()
                print("counted %d of %d: %s%s, %s" % (done, len(jobs), name, " -cpu " + model if model else "",
                                                      function), flush=True)
    rows = [(c.name, m) for c in configurations for m in [None] + models[c.name]]
    text = table(results, rows, picked, configurations[0])
    print()
    print("\n".join(text))
    if args.write:
        write(os.path.join(BENCH, "README.md"), text, *release_markers())
        write(os.path.join(ROOT, "README.md"), front_page(results, configurations, models, versions))
    if args.check:
        behind = []
        for name, model in rows:
            per = results[(name, model)]
            mine, loop = cells(per["getLower"]), cells(per["plain loop"])
            for (label, _, _), a, b in zip(CLASSES, mine, loop):
                if a >= b:
                    behind.append("%s%s, %s: getLower %.0f, the plain loop %.0f" %
                                  (name, " -cpu " + model if model else "", label, a, b))
        short = unit_work(results, configurations, models, picked, versions) if picked else []
        over = over_limits(results, configurations, picked) if picked else []
        if behind:
            print("getLower does not execute fewer instructions than the plain loop in:\n  " + "\n  ".join(behind))
        if short:
            print("a version does not do its unit's work:\n  " + "\n  ".join(short))
        if over:
            print("getLower takes more than its limit:\n  " + "\n  ".join(over))
        if behind or short or over:
            sys.exit(1)
        print("getLower executes fewer instructions than the plain loop in all %d cells, every version does its "
              "unit's work, and every limit holds" % (len(rows) * len(CLASSES)))

if __name__ == "__main__":
    main()
