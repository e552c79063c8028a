#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the throughput benchmark, then writes its tables into bench/README.md and its picture to
bench/throughput.svg.

Usage: bench/report.py [--runs N] [--benchmark PATH] [--json FILE ... [--took MINUTES]]

Every ratio is another function's time over getLower's: above 1, getLower is faster. The tables and the picture
come from the first run; the headline ratios give the range over all runs. With --json the given result files are
reported instead of running the benchmark.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_README = os.path.join(ROOT, "bench", "README.md")
PICTURE = os.path.join(ROOT, "bench", "throughput.svg")
BEGIN, END = "<!-- written by bench/report.py -->", "<!-- end of what bench/report.py writes -->"

FLOORS = ["copy", "signatureFloor"]
PEERS = ["branchFreeLoop", "branchFreeLoopV3", "branchFreeLoopV4", "checkedLoop", "std::tolower",
         "absl::AsciiStrToLower", "boost::to_lower_copy"]
# The peers that, as getLower, take their string by value and return it: the others build a new string from a
# borrowed one, which skips the by-value copy.
SIGNATURE_PEERS = ["branchFreeLoop", "branchFreeLoopV3", "branchFreeLoopV4", "checkedLoop", "std::tolower"]
LABELS = {
    "copy": "copy alone",
    "signatureFloor": "signature floor",
    "getLower": "getLower",
    "branchFreeLoop": "branch-free loop, -O3",
    "branchFreeLoopV3": "branch-free loop, -O3 -march=x86-64-v3",
    "branchFreeLoopV4": "branch-free loop, -O3 -march=x86-64-v4",
    "checkedLoop": "bounds-checked loop",
    "std::tolower": "std::tolower",
    "absl::AsciiStrToLower": "absl::AsciiStrToLower",
    "boost::to_lower_copy": "boost::to_lower_copy",
}
HEADLINE_SIZES = [14, 100, 256, 4 << 10, 1 << 20]
KINDS = {"printable": "printable text", "random": "random bytes"}
SHORT = range(1, 101)
GIB = 1 << 30


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def run_benchmark(binary, out):
    subprocess.run(
        [binary, "--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=60",
         "--benchmark_min_time=0.01", "--benchmark_format=json", f"--benchmark_out={out}"],
        check=True, stdout=subprocess.DEVNULL)
    # The processor goes into the saved run, so that rendering it again elsewhere still names where it ran.
    with open(out, encoding="utf-8") as file:
        data = json.load(file)
    data["context"]["processor"] = processor()
    with open(out, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1)


def load(path):
    """Every repetition's time per call in ns, by (function, kind, size), and the run's context."""
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    times = defaultdict(list)
    for entry in data["benchmarks"]:
        if entry.get("run_type") == "iteration":
            name = re.sub(r"/repeats:[0-9]+$", "", entry["run_name"])
            function, kind, size = name.rsplit("/", 2)
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
            times[(function, kind, int(size))].append(entry["real_time"] * scale)
    return times, data["context"]


def fastest(times, function, kind, size):
    return min(times[(function, kind, size)])


def ratio(times, peer, kind, size):
    """The peer's time over getLower's, fastest repetitions: above 1, getLower is faster."""
    return fastest(times, peer, kind, size) / fastest(times, "getLower", kind, size)


def functions_in(times):
    present = {function for function, _, _ in times}
    return [f for f in FLOORS + ["getLower"] + PEERS if f in present]


def table(times):
    sizes = sorted({size for _, _, size in times})
    peers = [f for f in functions_in(times) if f != "getLower"]
    lines = []
    for kind, title in KINDS.items():
        lines.append(f"On {title}: `getLower`'s fastest repetition, with its median after the slash, then each "
                     "other function's time over `getLower`'s (fastest repetitions). The last column is the widest "
                     "spread in the row: the largest median over fastest.")
        lines.append("")
        lines.append("| size | `getLower` | " + " | ".join(f"`{label(p)}`" for p in peers) + " | spread |")
        lines.append("| ---: | ---: | " + " | ".join("---:" for _ in peers) + " | ---: |")
        for size in sizes:
            own = times[("getLower", kind, size)]
            best, median = min(own), statistics.median(own)
            if size < 1024:
                cell = f"{best:.1f} / {median:.1f} ns"
            else:
                cell = f"{size / best * 1e9 / GIB:.2f} / {size / median * 1e9 / GIB:.2f} GiB/s"
            spread = max(statistics.median(times[(f, kind, size)]) / fastest(times, f, kind, size)
                         for f in functions_in(times))
            cells = [f"{ratio(times, p, kind, size):.2f}" for p in peers]
            lines.append(f"| {size_label(size)} | {cell} | " + " | ".join(cells) + f" | {spread:.2f} |")
        lines.append("")
    return lines


def spread(values, digits=2):
    return f"{min(values):.{digits}f} to {max(values):.{digits}f}"


def headline(runs):
    """The figures that matter, as the range over the runs."""
    short = sorted({size for _, _, size in runs[0] if size in SHORT})
    rows = []
    worst, _ = worst_floor(runs)
    rows.append(f"- From 1 to 100 bytes the signature floor takes at least {spread(worst)} times `getLower`'s "
                "time (the worst size in each run):")
    rows.append("")
    rows.append("  | size | " + " | ".join(size_label(s) for s in short) + " |")
    rows.append("  | --- | " + " | ".join("---:" for _ in short) + " |")
    for kind, title in KINDS.items():
        cells = [spread([ratio(t, "signatureFloor", kind, s) for t in runs]) for s in short]
        rows.append(f"  | {title}: floor / `getLower` | " + " | ".join(cells) + " |")
    rows.append("")
    rows += summary(runs)
    return rows


def present(runs, names):
    return [p for p in names if any(function == p for function, _, _ in runs[0])]


def fastest_peer(runs, size, names):
    """The peer with the lowest ratio at this size in most runs, and its ratios over all runs."""
    best = [min(names, key=lambda p: min(ratio(t, p, kind, size) for kind in KINDS)) for t in runs]
    peer = max(set(best), key=best.count)
    return peer, [min(ratio(t, peer, kind, size) for kind in KINDS) for t in runs]


def worst_floor(runs):
    """The signature floor's lowest ratio from 1 to 100 bytes in each run, and the size where the first run has it."""
    first = runs[0]
    short = sorted({size for _, _, size in first if size in SHORT})
    worst = [min(ratio(t, "signatureFloor", kind, size) for kind in KINDS for size in short) for t in runs]
    at = min(short, key=lambda size: min(ratio(first, "signatureFloor", kind, size) for kind in KINDS))
    return worst, at


def ahead(runs):
    """Each size, peer and ratio range where a peer was faster than getLower in some run."""
    found = []
    sizes = sorted({size for _, _, size in runs[0]})
    for size in sizes:
        for peer in present(runs, PEERS):
            ratios = [min(ratio(t, peer, kind, size) for kind in KINDS) for t in runs]
            # As the report rounds them: 1.00 is a tie.
            if round(min(ratios), 2) < 1:
                found.append((size, peer, ratios))
    return found


def summary(runs):
    """The fastest peer at a few sizes, and every size where a peer was ahead in some run."""
    first = runs[0]
    names = present(runs, PEERS)
    signature = present(runs, SIGNATURE_PEERS)
    rows = ["| time over `getLower`'s | ratio |", "| --- | ---: |"]
    worst, at = worst_floor(runs)
    rows.append(f"| signature floor, worst size from 1 to 100 B ({size_label(at)} in the first run) | {spread(worst)} |")
    if ("copy", "printable", 1 << 20) in first:
        rows.append(f"| plain copy, 1 MiB | {spread([ratio(t, 'copy', 'printable', 1 << 20) for t in runs])} |")
    for size in HEADLINE_SIZES:
        if ("getLower", "printable", size) not in first:
            continue
        peer, ratios = fastest_peer(runs, size, signature)
        rows.append(f"| fastest peer of the same signature, {size_label(size)}: {label(peer)} | "
                    f"{spread(ratios)} |")
        peer, ratios = fastest_peer(runs, size, names)
        if peer not in signature:
            rows.append(f"| fastest peer of any form, {size_label(size)}: {label(peer)} | {spread(ratios)} |")
    rows.append("")
    found = ahead(runs)
    same = [(size, peer, ratios) for size, peer, ratios in found if peer in signature]
    copying = [(size, peer, ratios) for size, peer, ratios in found if peer not in signature]
    if same:
        rows.append("Where a peer of `getLower`'s signature was ahead of it in at least one run (ratio 0.99 or "
                    "below): " +
                    "; ".join(f"{size_label(size)}, {label(peer)} ({spread(ratios)})" for size, peer, ratios in same)
                    + ".")
    else:
        rows.append("No peer of `getLower`'s signature was ahead of it at any size in any run.")
    if copying:
        rows.append("")
        rows.append("The peers that build a new string from a borrowed one skip the by-value copy, and were ahead "
                    "at: " +
                    "; ".join(f"{size_label(size)}, {label(peer)} ({spread(ratios)})"
                              for size, peer, ratios in copying) + ".")
    return rows


def label(function):
    """A function's name as the report shows it; Debian's Abseil with its version."""
    name = LABELS[function]
    if function == "absl::AsciiStrToLower" and ABSEIL_VERSION:
        name += f" (Abseil {ABSEIL_VERSION})"
    return name


ABSEIL_VERSION = ""


# One colour for each function on every host, whichever of them a run has.
COLOURS = {
    "copy": "0.45",
    "signatureFloor": "0.7",
    "branchFreeLoop": "tab:blue",
    "branchFreeLoopV3": "tab:orange",
    "branchFreeLoopV4": "tab:green",
    "getLower": "tab:red",
}
# The slow peers stay in the tables: drawn, they would stretch the axis over the ones that matter.
DRAWN = ["copy", "signatureFloor", "branchFreeLoop", "branchFreeLoopV3", "branchFreeLoopV4", "getLower"]
SHORT_END = 256


def picture(times, where, path):
    """Writes the picture, titled with the processor and date, as SVG to path: time per call up to 256 bytes on a
    linear axis, where most lower-casing happens, and throughput from there on; getLower drawn last and thickest."""
    import matplotlib

    matplotlib.use("svg")
    matplotlib.rcParams["svg.hashsalt"] = "lower"
    # Text stays text, so that the picture's title, processor and date can be read and searched in the file.
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt

    kind = "printable"
    sizes = sorted({size for _, k, size in times if k == kind})
    short = [s for s in sizes if s <= SHORT_END]
    long = [s for s in sizes if s >= SHORT_END]
    present = {function for function, _, _ in times}
    drawn = [f for f in DRAWN if f in present]
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5.6), gridspec_kw={"width_ratios": [3, 2]})
    for function in drawn:
        style = dict(color=COLOURS[function], marker="o", markersize=3.5 if function == "getLower" else 2.5,
                     linewidth=3 if function == "getLower" else 1.3, linestyle="--" if function in FLOORS else "-",
                     zorder=3 if function == "getLower" else 2,
                     label=label(function) + (" (floor)" if function in FLOORS else ""))
        left.plot(short, [fastest(times, function, kind, s) for s in short], **style)
        right.plot(long, [s / fastest(times, function, kind, s) * 1e9 / GIB for s in long], **style)
    left.set_xlim(0, SHORT_END + 4)
    left.set_ylim(bottom=0)
    left.set_xticks([1, 16, 32, 64, 100, 128, 192, 256])
    left.set_xlabel("string size, bytes")
    left.set_ylabel("time per call, ns (fastest repetition): lower is better")
    left.set_title("up to 256 bytes")
    right.set_xscale("log", base=2)
    right.set_xticks(long)
    right.set_xticklabels([size_label(s) for s in long], rotation=45, fontsize=8)
    right.set_ylim(bottom=0)
    right.set_ylabel("throughput, GiB/s (fastest repetition): higher is better")
    right.set_title("from 256 bytes")
    for axis in (left, right):
        axis.grid(True, alpha=0.3)
    handles, names = left.get_legend_handles_labels()
    figure.legend(handles[::-1], names[::-1], loc="lower center", ncol=3, fontsize=8, frameon=False)
    figure.suptitle("Lower-casing a std::string of printable text: getLower beside its floors and the branch-free "
                    f"loops\nmeasured on {where}", fontsize=11)
    figure.tight_layout(rect=(0, 0.1, 1, 1))
    figure.savefig(path, format="svg", metadata={"Date": None})


def processor():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as file:
            model = next(line.split(":", 1)[1].strip() for line in file if line.startswith("model name"))
        with open("/proc/cpuinfo", encoding="utf-8") as file:
            flags = next(line.split(":", 1)[1].split() for line in file if line.startswith("flags"))
    except (OSError, StopIteration):
        return "an unknown processor"
    width = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "SSE2"
    return f"an {model} with {width}" if model[0] in "AEIOU" else f"a {model} with {width}"


def between_markers(path, lines, begin=BEGIN, end=END):
    """The file's text with the given lines in place of what stands between its markers."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        sys.exit(f"{os.path.relpath(path, ROOT)} lacks the lines {begin} and {end}")
    return text[: start + len(begin)] + "\n" + "\n".join(lines) + "\n" + text[stop:]


def replace_all(texts, picture_from):
    """Writes every file beside its target first, then moves them all in place: all of them change, or none."""
    staged = []
    for path, text in texts.items():
        with open(path + ".new", "w", encoding="utf-8") as file:
            file.write(text)
        staged.append(path)
    os.replace(picture_from, PICTURE + ".new")
    staged.append(PICTURE)
    for path in staged:
        os.replace(path + ".new", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--benchmark", default=os.path.join(ROOT, "build", "bench", "bench", "lower_bench"))
    parser.add_argument("--json", nargs="+", help="report these result files instead of running the benchmark")
    parser.add_argument("--took", type=float, help="with --json, the minutes that those runs took")
    args = parser.parse_args()

    # What the end needs is checked before the long run, so that a missing piece costs seconds, not minutes.
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        sys.exit("report.py: the picture needs matplotlib (Debian: python3-matplotlib), which python3 cannot "
                 "import; nothing was run or written")
    if not args.json and not os.access(args.benchmark, os.X_OK):
        sys.exit(f"report.py: {args.benchmark} is missing: run cmake --workflow --preset bench first; nothing was "
                 "run or written")

    paths = args.json
    started = time.monotonic()
    if not paths:
        work = tempfile.mkdtemp(prefix="lower-bench-")
        paths = []
        for run in range(args.runs):
            paths.append(os.path.join(work, f"run{run + 1}.json"))
            print(f"run {run + 1} of {args.runs}...", file=sys.stderr)
            run_benchmark(args.benchmark, paths[-1])
        print(f"results in {work}", file=sys.stderr)
    loaded = [load(p) for p in paths]
    runs = [times for times, _ in loaded]
    context = loaded[0][1]
    global ABSEIL_VERSION
    ABSEIL_VERSION = context.get("abseil", "")
    minutes = (time.monotonic() - started) / 60

    where = (f"{context.get('processor') or processor()} ({context.get('num_cpus', '?')} CPUs, "
             f"{context.get('mhz_per_cpu', '?')} MHz), "
             f"on {context.get('date', '?')[:10]}")
    lines = [""]
    if not args.json or args.took:
        lines.append(f"{len(runs)} runs of the benchmark took {args.took or minutes:.0f} minutes in all.")
    lines.append(f"Measured on {where}.")
    lines.append("")
    lines += headline(runs)
    lines.append("")
    lines.append("The tables and the picture are from the first run.")
    lines.append("")
    lines += table(runs[0])
    texts = {BENCH_README: between_markers(BENCH_README, lines)}
    with tempfile.NamedTemporaryFile(suffix=".svg", dir=os.path.dirname(PICTURE), delete=False) as svg:
        drawn = svg.name
    try:
        picture(runs[0], where, drawn)
        replace_all(texts, drawn)
    finally:
        for leftover in [drawn] + [path + ".new" for path in list(texts) + [PICTURE]]:
            if os.path.exists(leftover):
                os.remove(leftover)
    print("wrote the tables into bench/README.md and the picture to bench/throughput.svg", file=sys.stderr)


if __name__ == "__main__":
    main()
