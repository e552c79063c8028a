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
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import report as report_module
from common import CLASSES, GETLOWER_FLAGS, geomean, release
from report import size_label

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
README = os.path.join(ROOT, "README.md")
BENCH_README = os.path.join(BENCH, "README.md")
BEGIN, END = "<!-- written by bench/compare.py -->", "<!-- end of what bench/compare.py writes -->"

PICTURE = os.path.join(BENCH, "throughput.svg")
LEVELS = {"": [], "V3": ["-march=x86-64-v3"], "V4": ["-march=x86-64-v4"]}
# Each glibc setting that may change the memmove the resolver picks; those that pick the same one are run once.
TUNABLES = ["", "-AVX512F", "-AVX512F,-AVX512VL", "-AVX512F,-AVX512VL,-AVX2,-AVX,-AVX_Fast_Unaligned_Load",
            "-AVX512F,-AVX512VL,-AVX2,-AVX,-AVX_Fast_Unaligned_Load,-SSSE3"]
LABELS = {
    "control": "same code",
    "signatureFloor": "signature floor",
    "memoryPass": "memory pass",
    "plainLoopGcc": "GCC's plain loop -O3",
    "plainLoopGccV3": "GCC's plain loop -O3 x86-64-v3",
    "plainLoopGccV4": "GCC's plain loop -O3 x86-64-v4",
    "plainLoopClang": "clang's plain loop -O3",
    "plainLoopClangV3": "clang's plain loop -O3 x86-64-v3",
    "plainLoopClangV4": "clang's plain loop -O3 x86-64-v4",
    "checkedLoop": "bounds-checked loop",
    "stdTolower": "std::tolower",
    "abseil": "absl::AsciiStrToLower",
    "boost": "boost::to_lower_copy",
}
# Of getLower's signature: a string by value in, a string out. The copying peers borrow theirs.
SIGNATURE = ["plainLoopGcc", "plainLoopGccV3", "plainLoopGccV4", "plainLoopClang", "plainLoopClangV3",
             "plainLoopClangV4", "checkedLoop",
             "stdTolower"]
COPYING = ["abseil", "boost"]
# What the front page says of a peer it names that the picture does not draw.
UNDRAWN = {"checkedLoop": "a byte loop through `std::string::at`",
           "stdTolower": "`std::transform` over the string with `std::tolower`"}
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


def built(results):
    """What a run's figures were built with and run on, as its tables name it; runs saved before it was kept name
    nothing."""
    return f" ({results['toolchain']})" if results.get("toolchain") else ""


def toolchain():
    """The compilers, the C library and the system that a run's figures come from."""
    def asked(command):
        done = subprocess.run(command, capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else "?"
    system, number = release()
    glibc = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names else "?"
    return (f"GCC {asked(['g++', '-dumpfullversion'])}, clang {asked(['clang++', '-dumpversion'])}, "
            f"{glibc}, {system} {number}")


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
        # Each copy's resolver has a name of its own, as its unit lets an including unit spell it.
        add(name, "g++", source, options + [f"-Dmain=lowerMain_{name}", f"-DgetLower=getLower_{name}",
                                            f"-DlowerLongResolver=lowerLongResolver_{name}"], f"getLower_{name}")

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
    loop = os.path.join(BENCH, "plain_loop.cpp")
    for suffix, compiler in (("Gcc", "g++"), ("Clang", "clang++")):
        for level, options in LEVELS.items():
            if level and not x86 or level == "V4" and not v4:
                continue
            name = f"plainLoop{suffix}{level}"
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


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


class Figures:
    """Every figure of a run, each computed once, on demand, from one set of resampled builds: a cell has the same
    interval wherever it is printed. A figure is (median over builds, low, high), with a 95% interval from the
    medians over RESAMPLES draws of the builds with replacement."""

    RESAMPLES = 2000

    def __init__(self, results):
        self.results = results
        self.variants = list(results["variants"])
        self.default = self.variants[0]
        # Each build's fastest time over its processes, by variant, build, function and size.
        self.best = {v: [{f: {int(s): min(p[f][s] for p in build) for s in build[0][f]} for f in build[0]}
                         for build in data["builds"]] for v, data in results["variants"].items()}
        count = len(self.best[self.default])
        rng = random.Random(20261221)
        # The same draws for every figure, and the same builds under every memmove, so that differences pair up.
        self.draws = [[rng.randrange(count) for _ in range(count)] for _ in range(self.RESAMPLES)]
        self.functions = [f for f in self.best[self.default][0] if f != "getLower"]
        self.classes = [name for name, _, _ in CLASSES if self.sizes(self.default, name)]
        self.known = {}

    def interval(self, statistic):
        """(its value on every build, low, high). statistic: a list of build indices -> a value."""
        spread = sorted(statistic(draw) for draw in self.draws)
        return (statistic(range(len(self.draws[0]))), spread[int(0.025 * self.RESAMPLES)],
                spread[int(0.975 * self.RESAMPLES) - 1])

    def once(self, key, values):
        if key not in self.known:
            self.known[key] = self.interval(lambda draw: median([values[x] for x in draw]))
        return self.known[key]

    def sizes(self, variant, name):
        low, high = next((low, high) for c, low, high in CLASSES if c == name)
        return [s for s in self.best[variant][0]["getLower"] if low <= s <= high]

    def ratios(self, variant, function, size):
        return [b[function][size] / b["getLower"][size] for b in self.best[variant]]

    def class_values(self, variant, name, function):
        """Each build's geometric mean, over the class's sizes, of the function's time over getLower's."""
        per_size = [self.ratios(variant, function, s) for s in self.sizes(variant, name)]
        return [geomean(column) for column in zip(*per_size)]

    def has(self, variant, name, function):
        return function in self.best[variant][0] and bool(self.sizes(variant, name))

    def in_class(self, variant, name, function):
        return self.once(("class", variant, name, function), self.class_values(variant, name, function))

    def at_size(self, variant, function, size):
        return self.once(("size", variant, function, size), self.ratios(variant, function, size))

    def time(self, function, size):
        """Under the default memmove: the time per call, in ns."""
        return self.once(("time", function, size), [b[function][size] for b in self.best[self.default]])

    def worst(self, variant, name, function):
        """The class's size with the lowest median time over getLower's, and its figure there."""
        size = min(self.sizes(variant, name), key=lambda s: median(self.ratios(variant, function, s)))
        return size, self.at_size(variant, function, size)

    def change(self, variant, name, function):
        """The class's figure under this memmove minus the default memmove's, from the same builds."""
        key = ("change", variant, name, function)
        if key not in self.known:
            mine = self.class_values(variant, name, function)
            default = self.class_values(self.default, name, function)
            self.known[key] = self.interval(
                lambda draw: median([mine[x] for x in draw]) - median([default[x] for x in draw]))
        return self.known[key]

    def each(self, functions=None):
        """(variant, class, function) of every class figure, variant by variant."""
        return [(v, c, f) for v in self.variants for c in self.classes for f in self.functions
                if (functions is None or f in functions) and self.has(v, c, f)]


def label(function, results):
    if re.fullmatch(r"at[0-9]+", function):
        return f"getLower at {results['commits'][int(function[2:]) - 1]}"
    return LABELS.get(function, function)


def printed(value):
    """A figure as the tables print it: every verdict is decided on these, so that it never disagrees with them."""
    return round(value, 2)


def cell(figure):
    middle, low, high = figure
    return f"{middle:.2f} ({low:.2f}–{high:.2f})"


def worst_cell(worst):
    size, figure = worst
    return f"{size_label(size)}: {cell(figure)}"


def signed(value):
    return f"{printed(value) + 0.0:+.2f}".replace("-", "−")


def change_cell(figure):
    middle, low, high = figure
    return f"{signed(middle)} ({signed(low)} to {signed(high)})"


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "es" if word.endswith("s") else "s")


def spans(numbers):
    """3, 4, 5, 7 -> '3–5, 7'."""
    found = []
    for n in sorted(numbers):
        if found and n == found[-1][1] + 1:
            found[-1][1] = n
        else:
            found.append([n, n])
    return ", ".join(f"{a}–{b}" if b > a else f"{a}" for a, b in found)


def cpus(results):
    """The CPUs that the run could use, and the one its timed processes were pinned to."""
    used = results.get("cpus")
    if isinstance(used, list):
        return (f"{plural(len(used), 'CPU')} ({spans(used)}) and the timed processes pinned to CPU "
                f"{results['timed_on']}")
    return f"{used} CPUs"  # a run saved before the CPUs were named


BELOW_TITLE = "Single sizes below the same code's spread"
BELOW_ANCHOR = "single-sizes-below-the-same-codes-spread"


def report(figures):
    """The whole run's text for bench/README.md, as Markdown lines: the verdicts, the default memmove's tables,
    the other variants as differences from it, and the single sizes below the same code's spread."""
    results = figures.results
    lines = [f"Measured on {results['processor']}{built(results)}, on {results['date']}, with {cpus(results)}: "
             f"{plural(results['builds'], 'build')}, {plural(results['processes'], 'pinned process')} each, "
             f"{plural(round(results['minutes']), 'minute')} in all." +
             (" Every getLower without its AVX2 and AVX-512 versions." if results.get("baseline") else "") +
             (f" A quick run: {results['quick']}." if results.get("quick") else ""), ""]
    below = below_spread(figures)
    lines += [f"- {line}" for line in verdict(figures, below)]
    head = ["| time over `getLower`'s | " + " | ".join(figures.classes) + " |",
            "| --- | " + " | ".join("---:" for _ in figures.classes) + " |"]

    def rows(variant, text):
        return [f"| {label(f, results)} | " +
                " | ".join(text(variant, c, f) if figures.has(variant, c, f) else "" for c in figures.classes) + " |"
                for f in figures.functions]

    default = figures.default
    lines += ["", f"### The default `memmove`: `{default}`", "",
              "Per size class, the geometric mean over its sizes:", ""] + head
    lines += rows(default, lambda v, c, f: cell(figures.in_class(v, c, f)))
    lines += ["", "The worst single size of each class:", ""] + head
    lines += rows(default, lambda v, c, f: worst_cell(figures.worst(v, c, f)))
    lines += [""] + size_table(figures)
    others = figures.variants[1:]
    if others:
        lines += ["", "### The other `memmove` variants, as differences from the default", "",
                  "Each cell: the class's figure under that `memmove` minus the default's, from the same builds, "
                  "with a 95% interval: above 0, the function's time over `getLower`'s is higher there. Their "
                  f"single sizes below the same code's spread are listed under [{BELOW_TITLE.lower()}]"
                  f"(#{BELOW_ANCHOR})."]
        for variant in others:
            tunables = results["variants"][variant]["tunables"]
            setting = f"`GLIBC_TUNABLES=glibc.cpu.hwcaps={tunables}`" if tunables else "no tunables"
            lines += ["", f"`{variant}` ({setting}):", "",
                      "| minus the default's | " + " | ".join(figures.classes) + " |", head[1]]
            lines += rows(variant, lambda v, c, f: change_cell(figures.change(v, c, f)))
    if below:
        lines += ["", f"### {BELOW_TITLE}", "",
                  "The worst size of a class where a function's interval lies wholly below the same code's in "
                  "that class under that `memmove`: there it takes less time than `getLower`, by more than "
                  "placement alone moves the same code.", "",
                  "| `memmove` | function | worst size | time over `getLower`'s | same code's spread |",
                  "| --- | --- | ---: | ---: | ---: |"]
        for v, c, f, size, figure, (low, high) in below:
            lines.append(f"| `{v}` | {label(f, results)} | {size_label(size)} | {cell(figure)} | "
                         f"{low:.2f}–{high:.2f} |")
    return lines


def ahead(figures, names):
    """(variant, class, function, figure) wherever a function's printed interval lies wholly below 1."""
    return [(v, c, f, figures.in_class(v, c, f)) for v, c, f in figures.each(names)
            if printed(figures.in_class(v, c, f)[2]) < 1]


def spread_of(figures, variant, name):
    """The same code's interval in that class under that memmove, as printed."""
    _, low, high = figures.in_class(variant, name, "control")
    return printed(low), printed(high)


def below_spread(figures):
    """(variant, class, function, size, figure, spread) wherever a function's worst size lies wholly below the
    same code's spread in its class under its memmove."""
    found = []
    for v, c, f in figures.each([f for f in figures.functions if f != "control" and f not in LIMITS]):
        size, figure = figures.worst(v, c, f)
        low, high = spread_of(figures, v, c)
        if printed(figure[2]) < low:
            found.append((v, c, f, size, figure, (low, high)))
    return found


def verdict(figures, below):
    results = figures.results
    lines = []
    unresolved = [(v, c, figures.in_class(v, c, f)) for v, c, f in figures.each(["control"])]
    unresolved = [(v, c, x) for v, c, x in unresolved if not (0.98 <= printed(x[1]) and printed(x[2]) <= 1.02)]
    if unresolved:
        lines.append("This run cannot resolve 2%: the same code's interval leaves 0.98–1.02 in " +
                     "; ".join(f"{c} under `{v}` ({cell(x)})" for v, c, x in unresolved) + ".")
    else:
        lines.append("The same code's interval lies within 0.98–1.02 in every class under every variant.")
    older = [f for f in figures.functions if re.fullmatch(r"at[0-9]+", f)]
    for title, names in (("A peer of `getLower`'s signature", SIGNATURE), ("An earlier `getLower`", older),
                         ("A copying peer", COPYING)):
        found = ahead(figures, names)
        if found:
            lines.append(f"{title} is measurably ahead (interval wholly below 1): " +
                         "; ".join(f"{label(f, results)}, {c}, `{v}`: {cell(x)}" for v, c, f, x in found) + ".")
        elif figures.each(names):
            lines.append(f"{title} is measurably ahead in no class under any variant.")
    limits = [(v, c, f, figures.in_class(v, c, f)) for v, c, f in figures.each(LIMITS)]
    if limits and all(printed(x[2]) < 1 for *_, x in limits):
        lines.append("The signature floor and the memory pass take less time than `getLower` in every class under "
                     "every variant, as they should: both do less.")
    elif limits:
        lines.append("`getLower` takes no more time than a limit that does less (its interval not wholly below 1) in: " +
                     "; ".join(f"{label(f, results)}, {c}, `{v}`: {cell(x)}" for v, c, f, x in limits
                               if printed(x[2]) >= 1) + ".")
    # Single sizes, against the same code's spread in their class under their memmove.
    above = {}
    for v, c, f in figures.each([f for f in figures.functions if f != "control" and f not in LIMITS]):
        if printed(figures.worst(v, c, f)[1][1]) > spread_of(figures, v, c)[1]:
            above.setdefault(v, {}).setdefault(label(f, results), []).append(c)
    for v, found in above.items():
        lines.append(f"Under `{v}`, behind `getLower` even at its worst size, above the same code's spread: " +
                     "; ".join(f"{f} ({', '.join(c)})" for f, c in found.items()) + ".")
    if below:
        lines.append(f"At {plural(len(below), 'worst size')} a function lies wholly below the same code's spread "
                     f"in its class under its `memmove`: [{BELOW_TITLE.lower()}](#{BELOW_ANCHOR}).")
    else:
        lines.append("At no single size is a function below the same code's spread in that class.")
    return lines


def front_page(figures):
    """Per class, under the default memmove: the fastest peer of getLower's signature, the floor and the pass."""
    results = figures.results
    default = figures.default
    lines = [f"On {results['processor']}{built(results)}, {results['date']}, default `memmove` `{default}`: time over "
             f"`getLower`'s, so above 1 `getLower` is faster; medians of {plural(results['builds'], 'build')}, "
             "95% intervals.", "",
             "| size class | fastest peer of the same signature | time over `getLower`'s: that peer | "
             "signature floor | memory pass |",
             "| --- | --- | ---: | ---: | ---: |"]
    named = []
    for name in figures.classes:
        peers = [f for f in SIGNATURE if figures.has(default, name, f)]
        if not peers:
            continue
        best = min(peers, key=lambda f: figures.in_class(default, name, f)[0])
        named += [best] if best not in named else []
        limits = [cell(figures.in_class(default, name, f)) if figures.has(default, name, f) else "" for f in LIMITS]
        lines.append(f"| {name} | {label(best, results)} | {cell(figures.in_class(default, name, best))} | " +
                     " | ".join(limits) + " |")
    # The page defines the drawn loops; any other peer named here is defined with the table.
    undrawn = [f for f in named if f not in report_module.DRAWN]
    if undrawn:
        lines += ["", "Not drawn: " + "; ".join(f"{label(f, results)}, {UNDRAWN[f]}" if f in UNDRAWN
                                                 else label(f, results) for f in undrawn) + "."]
    found = ahead(figures, SIGNATURE)
    lines.append("")
    count = len(figures.variants)
    if found:
        classes = [c for c in figures.classes if any(x[1] == c for x in found)]
        summary = (f"A peer of the same signature is measurably ahead (interval below 1) in {', '.join(classes)}, "
                   f"under {len({x[0] for x in found})} of the {count} `memmove` variants.")
    else:
        summary = (f"Under {'all ' if count > 1 else ''}{plural(count, '`memmove` variant')}, no such peer is "
                   "measurably ahead (interval below 1) in any class.")
    below = below_spread(figures)
    if below:
        summary += (f" Single sizes can lose: at [{plural(len(below), 'worst size')}](bench/README.md#{BELOW_ANCHOR}) "
                    "another function is faster than `getLower` beyond the spread of a second copy of it.")
    else:
        summary += (" At no single size is another function faster than `getLower` beyond the spread of a second "
                    "copy of it.")
    return lines + [summary]


TABLE_SIZES = set(range(1, 17)) | {24, 31, 32, 33, 48, 63, 64, 65, 96, 100, 127, 128}


def size_table(figures):
    """Every drawn function at a choice of sizes, under the default memmove."""
    results, default = figures.results, figures.default
    drawn = [f for f in report_module.DRAWN if f != "getLower" and f in figures.functions]
    measured = sorted(figures.best[default][0]["getLower"])
    shown = [s for s in measured if s in TABLE_SIZES or s > 128 and (s & (s - 1) == 0 or s % 384 == 0)]
    lines = ["At a choice of the sizes: `getLower`'s time per call (to 128 B) or its throughput, then each drawn "
             "function's time over `getLower`'s. " + report_module.LARGE_NOTE, "",
             "| size | `getLower` | " + " | ".join(label(f, results) for f in drawn) + " |",
             "| ---: | ---: | " + " | ".join("---:" for _ in drawn) + " |"]
    for size in shown:
        middle, low, high = figures.time("getLower", size)
        if size <= 128:
            own = f"{middle:.1f} ns ({low:.1f}–{high:.1f})"
        else:
            gib = size / (1 << 30) * 1e9
            own = f"{gib / middle:.2f} GiB/s ({gib / high:.2f}–{gib / low:.2f})"
        lines.append(f"| {size_label(size)} | {own} | " +
                     " | ".join(cell(figures.at_size(default, f, size)) if size in figures.best[default][0][f]
                                else "" for f in drawn) + " |")
    return lines


def draw(figures, path):
    results, default = figures.results, figures.default
    series = [(f, label(f, results), {size: figures.time(f, size) for size in figures.best[default][0][f]})
              for f in report_module.DRAWN if f in figures.best[default][0]]
    report_module.picture(series, f"measured on {results['processor']}, {results['date']}, under {default}", path)


def write(figures, lines):
    """Every file at once: the tables, the front page's summary and the picture."""
    texts = {BENCH_README: between_markers(BENCH_README, [""] + lines + [""]),
             README: between_markers(README, [""] + front_page(figures) + [""])}
    with tempfile.NamedTemporaryFile(suffix=".svg", dir=BENCH, delete=False) as svg:
        drawn = svg.name
    try:
        draw(figures, drawn)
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
    figures = Figures(results)
    lines = report(figures)
    print("\n".join(lines))
    if results.get("quick"):
        print(f"compare.py: {results['quick']}", file=sys.stderr)
    if args.write:
        write(figures, lines)
        print("compare.py: wrote the tables into bench/README.md, the summary into README.md and the picture "
              "bench/throughput.svg", file=sys.stderr)


def measure_all(args):
    for tool in ("g++", "clang++", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"compare.py: {tool} is needed and missing; nothing was run")
    started = time.monotonic()
    where, flags = processor()
    allowed = sorted(os.sched_getaffinity(0))
    cpu = allowed[-1]
    sample = [s for s in sizes(args.quick) if args.size_class in (None, class_of(s))]
    if args.sizes:
        sample = sorted({int(s) for s in args.sizes.split(",")})
    whole = whole_run(args)
    work = tempfile.mkdtemp(prefix="lower-compare-")
    try:
        print(f"compare.py: compiling and linking {args.builds} builds in {work}, {args.jobs} compilers at once on "
              f"CPUs {spans(allowed)}; timing on CPU {cpu}", file=sys.stderr)
        binaries, _ = build_all(work, args.at, flags, args.builds, 20261221, args.baseline, args.jobs)
        picked = variants(binaries[0], cpu, args.variant)
        if not picked:
            sys.exit(f"compare.py: no memmove variant here is called {args.variant}")
        print(f"compare.py: built in {time.monotonic() - started:.0f} s; memmove variants: " +
              ", ".join(name for name, _ in picked), file=sys.stderr)
        results = {"processor": where, "toolchain": toolchain(), "cpus": allowed, "timed_on": cpu, "date": datetime.date.today().isoformat(),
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
