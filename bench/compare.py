#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Compares getLower with its peers, per size class, under every memmove variant that glibc picks here.

Usage: bench/compare.py [--at COMMIT]... [--builds N] [--processes N] [--rounds N] [--batch MICROSECONDS]
                        [--class NAME] [--variant NAME] [--sizes N,...] [--quick] [--baseline] [--jobs N]
                        [--json FILE] [--from FILE] [--write]

Every figure is another function's time over getLower's: below 1 the other one is faster. One build is one
sample of where the linker put the code, so the units are linked in several builds, each in another order and with
pads of random length before each of them, and each build runs as pinned processes, its cells in random order. For
each class and memmove variant the figure is the median over builds of the geometric mean over the class's sizes,
with a 95% interval from resampling the builds. "same code" is a second copy of getLower in every build: where its
interval leaves 0.98 to 1.02, the run cannot tell 2% apart. The full run writes every speed figure of the
README, of bench/README.md and of the picture bench/throughput.svg (drawn by bench/report.py).
"""
import argparse
import concurrent.futures
import datetime
import json
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import report as report_module
from report import size_label

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
README = os.path.join(ROOT, "README.md")
BENCH_README = os.path.join(BENCH, "README.md")
BEGIN, END = "<!-- written by bench/compare.py -->", "<!-- end of what bench/compare.py writes -->"

PICTURE = os.path.join(BENCH, "throughput.svg")
CLASSES = [("1–15 B", 1, 15), ("16–128 B", 16, 128), ("129 B–2 KiB", 129, 2048), ("2 KiB–1 MiB", 2049, 1 << 20)]
# What a user who cares for speed would build getLower with, as the release build does.
GETLOWER_FLAGS = ["-std=c++17", "-O3", "-DNDEBUG", "-fstack-protector-strong", "-fstack-clash-protection",
                  "-fcf-protection", "-D_FORTIFY_SOURCE=2"]
LEVELS = {"": [], "V3": ["-march=x86-64-v3"], "V4": ["-march=x86-64-v4"]}
# Each glibc setting that may change the memmove the resolver picks; those that pick the same one are run once.
TUNABLES = ["", "-AVX512F", "-AVX512F,-AVX512VL", "-AVX512F,-AVX512VL,-AVX2,-AVX,-AVX_Fast_Unaligned_Load",
            "-AVX512F,-AVX512VL,-AVX2,-AVX,-AVX_Fast_Unaligned_Load,-SSSE3"]
LABELS = {
    "control": "same code",
    "signatureFloor": "signature floor",
    "memoryPass": "memory pass",
    "gccLoop": "GCC loop -O3",
    "gccLoopV3": "GCC loop -O3 x86-64-v3",
    "gccLoopV4": "GCC loop -O3 x86-64-v4",
    "clangLoop": "clang loop -O3",
    "clangLoopV3": "clang loop -O3 x86-64-v3",
    "clangLoopV4": "clang loop -O3 x86-64-v4",
    "checkedLoop": "bounds-checked loop",
    "stdTolower": "std::tolower",
    "abseil": "absl::AsciiStrToLower",
    "boost": "boost::to_lower_copy",
}
# Of getLower's signature: a string by value in, a string out. The copying peers borrow theirs.
SIGNATURE = ["gccLoop", "gccLoopV3", "gccLoopV4", "clangLoop", "clangLoopV3", "clangLoopV4", "checkedLoop",
             "stdTolower"]
COPYING = ["abseil", "boost"]
# The functions that do less than getLower: what the call costs, and what a pass over the bytes costs on top.
LIMITS = ["signatureFloor", "memoryPass"]
# Timed in the default memmove's run alone, for the drawn functions alone (compare.cpp), and in no class.
PICTURE_SIZES = [16 << 20, 64 << 20]


def sizes(quick=False):
    """Every size up to 128, then n * 64 + r with the rest r spread over 0 to 63, round sizes among them. The quick
    form keeps every size to 16, every third to 128 and every third after that, each class's ends among them."""
    picked = list(range(1, 129))
    for n in range(2, 32):
        picked += [n * 64 + (0 if n % 3 == 0 else n * 29 % 64), n * 64 + (n * 37 + 11) % 64]
    picked += [2048] + [n * 64 + (0 if n % 4 == 0 else n * 29 % 64) for n in range(32, 64)] + [4096, 64 << 10, 1 << 20]
    picked = sorted({s for s in picked if s >= 1})
    if quick:
        ends = {size for _, low, high in CLASSES for size in (low, high)} | {2048, 4096, 64 << 10}
        picked = [s for x, s in enumerate(picked) if s <= 16 or x % 3 == 0 or s in ends]
    return picked


def class_of(size):
    return next(name for name, low, high in CLASSES if low <= size <= high)


def processor():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as file:
            info = file.read()
        model = re.search(r"^model name\s*: (.*)$", info, re.M).group(1).strip()
        flags = re.search(r"^flags\s*: (.*)$", info, re.M).group(1).split()
    except (OSError, AttributeError):
        return "an unknown processor", []
    width = "AVX-512" if "avx512bw" in flags else "AVX2" if "avx2" in flags else "SSE2"
    return f"{'an' if model[0] in 'AEIOU' else 'a'} {model} with {width}", flags


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"compare.py: {command[0]} failed:\n{done.stderr}")
    return done.stdout


def units(work, commits, flags, baseline):
    """The compile commands of every timed function, its call unit, and the harness, by object file."""
    # An older processor runs the loops at the baseline alone, as it does getLower.
    x86 = "avx2" in flags and not baseline
    v4 = all(f in flags for f in ("avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"))
    compiles = {}
    timed = {}  # function name -> its objects

    def add(name, compiler, source, options, callee, borrows=False):
        objects = []
        if source is not None:
            out = os.path.join(work, f"{name}.o")
            compiles[out] = [compiler, *options, "-c", source, "-o", out]
            objects.append(out)
        call = os.path.join(work, f"{name}Call.o")
        compiles[call] = ["g++", "-std=c++17", "-O2", f"-DCOMPARE_CALLEE={callee}", f"-DCOMPARE_CALL={name}Call",
                          f"-DCOMPARE_BORROWS={int(borrows)}", "-c", os.path.join(BENCH, "compare_call.cpp"),
                          "-o", call]
        objects.append(call)
        timed[name] = objects

    def get_lower(name, source, crossjumping):
        if baseline:
            # Every version's x86-64 code is behind this test, so the rest is what a processor without AVX2 runs.
            with open(source, encoding="utf-8") as file:
                text = file.read().replace("defined(__x86_64__)", "defined(COMPARE_WITH_CLONES)")
            source = os.path.join(work, f"{name}-baseline.cpp")
            with open(source, "w", encoding="utf-8") as file:
                file.write(text)
        options = GETLOWER_FLAGS + ([] if crossjumping else ["-fno-crossjumping"])
        add(name, "g++", source, options + [f"-Dmain=lowerMain_{name}", f"-DgetLower=getLower_{name}"],
            f"getLower_{name}")

    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        here = file.read()
    get_lower("getLower", os.path.join(ROOT, "main.cpp"), "-fno-crossjumping" not in here)
    get_lower("control", os.path.join(ROOT, "main.cpp"), "-fno-crossjumping" not in here)
    for x, commit in enumerate(commits, 1):
        source = os.path.join(work, f"main-{commit}.cpp")
        with open(source, "w", encoding="utf-8") as file:
            file.write(run(["git", "-C", ROOT, "show", f"{commit}:main.cpp"]))
        cmake = run(["git", "-C", ROOT, "show", f"{commit}:CMakeLists.txt"])
        get_lower(f"at{x}", source, "-fno-crossjumping" not in cmake)
    add("signatureFloor", "g++", os.path.join(BENCH, "signature_floor.cpp"), ["-std=c++17", "-O3"], "signatureFloor")
    # The pass in the vectors of the version that getLower runs here.
    width, level = (64, ["-march=x86-64-v4"]) if v4 and x86 else (32, ["-march=x86-64-v3"]) if x86 else (16, [])
    add("memoryPass", "g++", os.path.join(BENCH, "memory_pass.cpp"),
        ["-std=c++17", "-O3", *level, f"-DMEMORY_PASS_WIDTH={width}"], "memoryPass")
    loop = os.path.join(BENCH, "branch_free_loop.cpp")
    for prefix, compiler in (("gcc", "g++"), ("clang", "clang++")):
        for level, options in LEVELS.items():
            if level and not x86 or level == "V4" and not v4:
                continue
            name = f"{prefix}Loop{level}"
            add(name, compiler, loop, ["-std=c++17", "-O3", *options, f"-DLOWER_LOOP_NAME={name}"], name)
    add("checkedLoop", "g++", os.path.join(BENCH, "byte_loops.cpp"), ["-std=c++17", "-O3"], "checkedLoop")
    add("stdTolower", "g++", None, [], "transformToLower")
    copying = os.path.join(work, "copying_peers.o")
    compiles[copying] = ["g++", "-std=c++17", "-O3", "-c", os.path.join(BENCH, "copying_peers.cpp"), "-o", copying]
    libraries = []
    abseil = subprocess.run(["pkg-config", "--libs", "absl_strings"], capture_output=True, text=True) \
        if shutil.which("pkg-config") else None
    if abseil and abseil.returncode == 0 and os.path.exists("/usr/include/absl/strings/ascii.h"):
        add("abseil", "g++", None, [], "abseilToLower", borrows=True)
        libraries += abseil.stdout.split()
    if os.path.exists("/usr/include/boost/algorithm/string/case_conv.hpp"):
        add("boost", "g++", None, [], "boostToLower", borrows=True)
    harness = os.path.join(work, "compare.o")
    compiles[harness] = ["g++", "-std=c++17", "-O2", "-c", os.path.join(BENCH, "compare.cpp"), "-o", harness]
    return compiles, timed, harness, copying, libraries


def build_all(work, commits, flags, count, seed, baseline, jobs):
    """Compiles every unit once, then links count builds that differ only in the units' order and pads."""
    compiles, timed, harness, copying, libraries = units(work, commits, flags, baseline)
    rng = random.Random(seed)
    pads = {}
    for build in range(count):
        for slot in range(len(timed) + 1):
            # The first build is laid out as written, without pads.
            length = 0 if build == 0 else rng.randrange(1, 4096)
            out = os.path.join(work, f"pad{build}-{slot}.o")
            pads[(build, slot)] = (out, length)
            if length:
                compiles[out] = ["g++", f"-DCOMPARE_PAD_BYTES={length}", "-c", os.path.join(BENCH, "compare_pad.cpp"),
                                 "-o", out]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for future in [pool.submit(run, command) for command in compiles.values()]:
            future.result()
    binaries = []
    groups = list(timed.values())
    for build in range(count):
        order = [[harness, copying]] + groups
        if build > 0:
            rng.shuffle(order)
        objects = []
        for slot, group in enumerate(order):
            pad, length = pads[(build, slot)]
            objects += ([pad] if length else []) + group
        binary = os.path.join(work, f"compare{build}")
        run(["g++", "-o", binary, *objects, "-ldl", "-lbenchmark", "-lpthread", *libraries])
        binaries.append(binary)
    return binaries, list(timed)


def name_memmove(library, offset):
    """The symbol at the resolver's choice, from glibc's debugging symbols (Debian: libc6-dbg), else its offset."""
    if shutil.which("gdb"):
        found = subprocess.run(["gdb", "-q", "-batch", "-nx", "-ex", f"info symbol {offset}", library],
                               capture_output=True, text=True).stdout
        match = re.search(r"^(\S+) in section", found, re.M)
        if match:
            return match.group(1)
    return f"memmove at {offset} of {os.path.basename(library)}"


def measure(binary, cpu, tunables, sample, rounds, batch, seed):
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if tunables:
        env["GLIBC_TUNABLES"] = f"glibc.cpu.hwcaps={tunables}"
    out = run(["taskset", "-c", str(cpu), binary, ",".join(map(str, sample)), str(rounds), str(batch), str(seed)],
              env=env)
    memmove, times = None, {}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[0] == "memmove":
            memmove = name_memmove(fields[1], fields[2])
        else:
            times.setdefault(fields[0], {})[int(fields[1])] = float(fields[2])
    return memmove, times


def variants(binary, cpu, only):
    """Each distinct memmove that glibc picks here, by name, with the first setting that picks it."""
    found = {}
    for tunables in TUNABLES:
        memmove, _ = measure(binary, cpu, tunables, [1], 0, 1, 1)
        found.setdefault(memmove, tunables)
    picked = [(name, tunables) for name, tunables in found.items() if only in (None, "default", name)]
    return picked if only != "default" else picked[:1]


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def interval(per_build, rng, resamples=2000):
    """The median over builds, and a 95% interval for it from resampling the builds."""
    medians = sorted(statistics.median(rng.choices(per_build, k=len(per_build))) for _ in range(resamples))
    return statistics.median(per_build), medians[int(0.025 * resamples)], medians[int(0.975 * resamples) - 1]


def analyse(results):
    """For each variant, class and function: (median, low, high) of the class's geometric mean, and the worst
    size with its own interval."""
    rng = random.Random(20261221)
    figures = {}
    for variant, data in results["variants"].items():
        builds = data["builds"]
        # Each build's fastest time over its processes.
        best = [{f: {int(s): min(p[f][s] for p in build) for s in build[0][f]} for f in build[0]} for build in builds]
        functions = [f for f in best[0] if f != "getLower"]
        for name, low, high in CLASSES:
            in_class = [s for s in best[0]["getLower"] if low <= s <= high]
            if not in_class:
                continue
            for f in functions:
                ratios = {s: [b[f][s] / b["getLower"][s] for b in best] for s in in_class}
                whole = interval([geomean([ratios[s][x] for s in in_class]) for x in range(len(best))], rng)
                worst = min(in_class, key=lambda s: statistics.median(ratios[s]))
                figures[(variant, name, f)] = (whole, worst, interval(ratios[worst], rng))
    return figures


def label(function, results):
    if re.fullmatch(r"at[0-9]+", function):
        return f"getLower at {results['commits'][int(function[2:]) - 1]}"
    return LABELS.get(function, function)


def printed(value):
    """A figure as the tables print it: every verdict is decided on these, so that it never disagrees with them."""
    return round(value, 2)


def cell(figure):
    median, low, high = figure
    return f"{median:.2f} ({low:.2f}–{high:.2f})"


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "es" if word.endswith("s") else "s")


def report(results):
    """The whole run's tables, as Markdown lines."""
    figures = analyse(results)
    classes = [c for c, _, _ in CLASSES if any(k[1] == c for k in figures)]
    functions = []
    for key in figures:
        if key[2] not in functions:
            functions.append(key[2])
    lines = [f"Measured on {results['processor']} ({results['cpus']} CPUs), on {results['date']}: "
             f"{plural(results['builds'], 'build')}, {plural(results['processes'], 'pinned process')} each, "
             f"{plural(round(results['minutes']), 'minute')} in all." +
             (" Every getLower without its AVX2 and AVX-512 versions." if results.get("baseline") else "") +
             (f" A quick run: {results['quick']}." if results.get("quick") else ""), ""]
    for variant, data in results["variants"].items():
        setting = f"`GLIBC_TUNABLES=glibc.cpu.hwcaps={data['tunables']}`" if data["tunables"] else "no tunables"
        lines += [f"`{variant}` ({setting}):", ""]
        lines += ["| time over `getLower`'s | " + " | ".join(classes) + " |",
                  "| --- | " + " | ".join("---:" for _ in classes) + " |"]
        for f in functions:
            row = [figures.get((variant, c, f)) for c in classes]
            lines.append(f"| {label(f, results)} | " + " | ".join(cell(r[0]) if r else "" for r in row) + " |")
        lines += ["", "The worst single size of each class:", ""]
        lines += ["| time over `getLower`'s | " + " | ".join(classes) + " |",
                  "| --- | " + " | ".join("---:" for _ in classes) + " |"]
        for f in functions:
            row = [figures.get((variant, c, f)) for c in classes]
            lines.append(f"| {label(f, results)} | " +
                         " | ".join(f"{size_label(r[1])}: {cell(r[2])}" if r else "" for r in row) + " |")
        lines.append("")
    lines += verdict(results, figures)
    return lines


def ahead(figures, names):
    """(variant, class, function, figure) wherever a function's printed interval lies wholly below 1."""
    return [(v, c, f, fig[0]) for (v, c, f), fig in figures.items() if f in names and printed(fig[0][2]) < 1]


def spread_of(figures, variant, name):
    """The same code's interval in that class under that memmove, as printed."""
    _, low, high = figures[(variant, name, "control")][0]
    return printed(low), printed(high)


def verdict(results, figures):
    lines = []
    unresolved = [(v, c, fig[0]) for (v, c, f), fig in figures.items()
                  if f == "control" and not (0.98 <= printed(fig[0][1]) and printed(fig[0][2]) <= 1.02)]
    if unresolved:
        lines.append("This run cannot resolve 2%: the same code's interval leaves 0.98–1.02 in " +
                     "; ".join(f"{c} under `{v}` ({cell(x)})" for v, c, x in unresolved) + ".")
    else:
        lines.append("The same code's interval lies within 0.98–1.02 in every class under every variant.")
    older = [f for f in {k[2] for k in figures} if re.fullmatch(r"at[0-9]+", f)]
    for title, names in (("A peer of `getLower`'s signature", SIGNATURE), ("An earlier `getLower`", older),
                         ("A copying peer", COPYING)):
        found = ahead(figures, names)
        if found:
            lines.append(f"{title} is measurably ahead (interval wholly below 1): " +
                         "; ".join(f"{label(f, results)}, {c}, `{v}`: {cell(x)}" for v, c, f, x in found) + ".")
        elif any(k[2] in names for k in figures):
            lines.append(f"{title} is measurably ahead in no class under any variant.")
    limits = [(v, c, f, fig[0]) for (v, c, f), fig in figures.items() if f in LIMITS]
    if limits and all(printed(x[2]) < 1 for *_, x in limits):
        lines.append("The signature floor and the memory pass take less time than `getLower` in every class under "
                     "every variant, as they should: both do less.")
    elif limits:
        lines.append("`getLower` takes no more time than a limit that does less (its interval not wholly below 1) in: " +
                     "; ".join(f"{label(f, results)}, {c}, `{v}`: {cell(x)}" for v, c, f, x in limits
                               if printed(x[2]) >= 1) + ".")
    # Single sizes, against the same code's spread in their class under their memmove.
    below, above = [], {}
    for (v, c, f), (_, worst, figure) in figures.items():
        if f == "control" or f in LIMITS:
            continue
        low, high = spread_of(figures, v, c)
        if printed(figure[2]) < low:
            below.append(f"| `{v}` | {label(f, results)} | {size_label(worst)} | {cell(figure)} | {low:.2f}–{high:.2f} |")
        elif printed(figure[1]) > high:
            above.setdefault(v, {}).setdefault(label(f, results), []).append(c)
    for v, found in above.items():
        lines.append(f"Under `{v}`, behind `getLower` even at its worst size, above the same code's spread: " +
                     "; ".join(f"{f} ({', '.join(c)})" for f, c in found.items()) + ".")
    if below:
        lines += ["", f"{plural(len(below), 'cell')} of the worst-size tables lie wholly below the same code's "
                  "spread in their class under their `memmove`:", "",
                  "| `memmove` | function | worst size | time over `getLower`'s | same code's spread |",
                  "| --- | --- | ---: | ---: | ---: |"] + below
    else:
        lines.append("At no single size is a function below the same code's spread in that class.")
    return lines


def front_page(results):
    """Per class, under the default memmove: the fastest peer of getLower's signature, the floor and the pass."""
    figures = analyse(results)
    default = next(iter(results["variants"]))
    lines = [f"On {results['processor']}, {results['date']}, default `{default}`: time over `getLower`'s, median "
             f"over {plural(results['builds'], 'build')}, 95% interval:", "",
             "| size class | fastest peer of the same signature | its time | signature floor | memory pass |",
             "| --- | --- | ---: | ---: | ---: |"]
    for name, _, _ in CLASSES:
        peers = [f for f in SIGNATURE if (default, name, f) in figures]
        if not peers:
            continue
        best = min(peers, key=lambda f: figures[(default, name, f)][0][0])
        limits = [figures.get((default, name, f)) for f in LIMITS]
        lines.append(f"| {name} | {label(best, results)} | {cell(figures[(default, name, best)][0])} | " +
                     " | ".join(cell(x[0]) if x else "" for x in limits) + " |")
    found = ahead(figures, SIGNATURE)
    lines.append("")
    count = len(results["variants"])
    if found:
        classes = [c for c, _, _ in CLASSES if any(x[1] == c for x in found)]
        lines.append("A peer of the same signature is measurably ahead (interval wholly below 1) in " +
                     ", ".join(f"{c} under {len({x[0] for x in found if x[1] == c})} of the {count} `memmove` "
                               "variants" for c in classes) + ".")
    else:
        lines.append(f"Under {'all ' if count > 1 else ''}{plural(count, '`memmove` variant')} there, no peer of the "
                     "same signature is measurably ahead (interval wholly below 1) in any class.")
    return lines


def per_size(results, functions, resamples=400):
    """Under the default memmove, by function and size: the median over builds of each build's fastest time, with
    its interval, and of the time over getLower's, with its interval."""
    rng = random.Random(20261225)
    builds = next(iter(results["variants"].values()))["builds"]
    best = [{f: {int(s): min(p[f][s] for p in build) for s in build[0][f]} for f in build[0]} for build in builds]
    times, ratios = {}, {}
    for f in functions:
        if f not in best[0]:
            continue
        for size in best[0][f]:
            times[(f, size)] = interval([b[f][size] for b in best], rng, resamples)
            ratios[(f, size)] = interval([b[f][size] / b["getLower"][size] for b in best], rng, resamples)
    return times, ratios


TABLE_SIZES = set(range(1, 17)) | {24, 31, 32, 33, 48, 63, 64, 65, 96, 100, 127, 128}


def size_table(results):
    """Every drawn function at a choice of sizes, under the default memmove."""
    drawn = [f for f in report_module.DRAWN if f != "getLower"]
    times, ratios = per_size(results, ["getLower"] + drawn)
    drawn = [f for f in drawn if (f, 1) in times]
    measured = sorted(size for f, size in times if f == "getLower")
    shown = [s for s in measured if s in TABLE_SIZES or s > 128 and (s & (s - 1) == 0 or s % 384 == 0)]
    lines = ["Under the default memmove, at a choice of the sizes: `getLower`'s time per call (to 128 B) or its "
             "throughput, then each function's time over `getLower`'s, medians over the builds with 95% intervals. "
             + report_module.LARGE_NOTE, "",
             "| size | `getLower` | " + " | ".join(label(f, results) for f in drawn) + " |",
             "| ---: | ---: | " + " | ".join("---:" for _ in drawn) + " |"]
    for size in shown:
        median, low, high = times[("getLower", size)]
        if size <= 128:
            own = f"{median:.1f} ns ({low:.1f}–{high:.1f})"
        else:
            gib = size / (1 << 30) * 1e9
            own = f"{gib / median:.2f} GiB/s ({gib / high:.2f}–{gib / low:.2f})"
        lines.append(f"| {size_label(size)} | {own} | " +
                     " | ".join(cell(ratios[(f, size)]) if (f, size) in ratios else "" for f in drawn) + " |")
    return lines


def draw(results, path):
    times, _ = per_size(results, report_module.DRAWN)
    default = next(iter(results["variants"]))
    series = [(f, label(f, results), {size: times[(g, size)] for g, size in times if g == f})
              for f in report_module.DRAWN if (f, 1) in times]
    report_module.picture(series, f"measured on {results['processor']}, {results['date']}, under {default}", path)


def write(results, lines):
    """Every file at once: the tables, the front page's summary and the picture."""
    texts = {BENCH_README: between_markers(BENCH_README, [""] + lines + [""] + size_table(results) + [""]),
             README: between_markers(README, [""] + front_page(results) + [""])}
    with tempfile.NamedTemporaryFile(suffix=".svg", dir=BENCH, delete=False) as svg:
        drawn = svg.name
    try:
        draw(results, drawn)
        report_module.replace_all(texts, {PICTURE: drawn})
    finally:
        for leftover in [drawn] + [path + ".new" for path in list(texts) + [PICTURE]]:
            if os.path.exists(leftover):
                os.remove(leftover)


def between_markers(path, lines):
    return report_module.between_markers(path, lines, BEGIN, END)


def whole_run(args):
    """Every size, memmove and version: the only run that may write the figures, and the one that draws."""
    return not (args.quick or args.size_class or args.variant or args.sizes or args.baseline)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--at", action="append", default=[], metavar="COMMIT",
                        help="also time getLower as it stood at this commit")
    parser.add_argument("--builds", type=int)
    parser.add_argument("--processes", type=int, default=2, help="pinned processes per build and variant")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--batch", type=float, default=250, help="microseconds per batch of calls")
    parser.add_argument("--class", dest="size_class", choices=[c for c, _, _ in CLASSES])
    parser.add_argument("--variant", help="only this memmove, by name, or 'default'")
    parser.add_argument("--sizes", help="only these sizes, comma-separated, to look closer at some")
    parser.add_argument("--quick", action="store_true",
                        help="every class under the default memmove alone, in 6 builds and a third of the sizes")
    parser.add_argument("--baseline", action="store_true",
                        help="build each getLower without its AVX2 and AVX-512 versions, as an older processor runs it")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="compilers at once (default: the CPUs this process may run on)")
    parser.add_argument("--json", help="save the measurements to this file")
    parser.add_argument("--from", dest="saved", help="report a saved run instead of measuring")
    parser.add_argument("--write", action="store_true",
                        help="write the tables into bench/README.md, the summary into README.md and the picture")
    args = parser.parse_args()
    if len(args.at) > 4:
        parser.error("at most four commits")
    if args.jobs < 1:
        parser.error("--jobs takes a count of 1 or more")
    if args.write and not whole_run(args):
        parser.error("--write takes a whole run: no --quick, --class, --variant, --sizes or --baseline")
    if args.write:
        report_module.require_matplotlib()
    if args.quick:
        args.variant = args.variant or "default"
    args.builds = args.builds or (6 if args.quick else 8)

    if args.saved:
        with open(args.saved, encoding="utf-8") as file:
            results = json.load(file)
        if args.write and results.get("partial"):
            sys.exit("compare.py: that run was not a whole one; nothing was written")
    else:
        results = measure_all(args)
        if args.json:
            with open(args.json, "w", encoding="utf-8") as file:
                json.dump(results, file)
    lines = report(results)
    print("\n".join(lines))
    if results.get("quick"):
        print(f"compare.py: {results['quick']}", file=sys.stderr)
    if args.write:
        write(results, lines)
        print("compare.py: wrote the tables into bench/README.md, the summary into README.md and the picture "
              "bench/throughput.svg", file=sys.stderr)


def measure_all(args):
    for tool in ("g++", "clang++", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"compare.py: {tool} is needed and missing; nothing was run")
    started = time.monotonic()
    where, flags = processor()
    cpu = sorted(os.sched_getaffinity(0))[-1]
    sample = [s for s in sizes(args.quick) if args.size_class in (None, class_of(s))]
    if args.sizes:
        sample = sorted({int(s) for s in args.sizes.split(",")})
    whole = whole_run(args)
    work = tempfile.mkdtemp(prefix="lower-compare-")
    try:
        print(f"compare.py: compiling and linking {args.builds} builds in {work}, {args.jobs} compilers at once",
              file=sys.stderr)
        binaries, _ = build_all(work, args.at, flags, args.builds, 20261221, args.baseline, args.jobs)
        picked = variants(binaries[0], cpu, args.variant)
        if not picked:
            sys.exit(f"compare.py: no memmove variant here is called {args.variant}")
        print(f"compare.py: built in {time.monotonic() - started:.0f} s; memmove variants: " +
              ", ".join(name for name, _ in picked), file=sys.stderr)
        results = {"processor": where, "cpus": os.cpu_count(), "date": datetime.date.today().isoformat(),
                   "commits": args.at, "baseline": args.baseline, "builds": args.builds,
                   "processes": args.processes, "partial": not whole, "variants": {}}
        if args.quick:
            results["quick"] = (f"the default memmove alone, {len(sample)} of the {len(sizes())} sizes, "
                                f"{args.builds} builds, and not the picture's 16 and 64 MiB")
        rng = random.Random(1)
        total, done = len(picked) * args.processes * len(binaries), 0
        timing, said = time.monotonic(), time.monotonic()
        for index, (variant, tunables) in enumerate(picked):
            # The picture's sizes, under the default memmove alone.
            cells = sample + (PICTURE_SIZES if whole and index == 0 else [])
            runs = [[] for _ in binaries]
            # Builds interleaved, in a new order for each round of processes.
            for _ in range(args.processes):
                order = list(range(len(binaries)))
                rng.shuffle(order)
                for build in order:
                    memmove, times = measure(binaries[build], cpu, tunables, cells, args.rounds, args.batch,
                                             rng.randrange(1 << 30))
                    if memmove != variant:
                        sys.exit(f"compare.py: {tunables!r} gave {memmove}, not {variant}")
                    runs[build].append(times)
                    done += 1
                    now = time.monotonic()
                    if now - said >= 50 or done == total:
                        left = (now - timing) / done * (total - done) / 60
                        print(f"compare.py: {variant} ({index + 1} of {len(picked)}): {done} of {total} processes, "
                              f"{(now - started) / 60:.1f} min, about {left:.0f} min left", file=sys.stderr)
                        said = now
            results["variants"][variant] = {"tunables": tunables, "builds": runs}
        results["minutes"] = (time.monotonic() - started) / 60
        return results
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
