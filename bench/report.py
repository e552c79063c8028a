#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the throughput benchmark, then writes its tables into bench/README.md, its headline into README.md and
its picture to bench/throughput.svg.

Usage: bench/report.py [--runs N] [--benchmark PATH] [--json FILE ...]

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
README = os.path.join(ROOT, "README.md")
BENCH_README = os.path.join(ROOT, "bench", "README.md")
PICTURE = os.path.join(ROOT, "bench", "throughput.svg")
BEGIN, END = "<!-- written by bench/report.py -->", "<!-- end of what bench/report.py writes -->"

FLOORS = ["copy", "signatureFloor"]
PEERS = ["checkedLoop", "std::tolower", "absl::AsciiStrToLower", "boost::to_lower_copy"]
LABELS = {
    "copy": "copy alone",
    "signatureFloor": "signature floor",
    "getLower": "getLower",
    "checkedLoop": "bounds-checked loop",
    "std::tolower": "std::tolower",
    "absl::AsciiStrToLower": "absl::AsciiStrToLower",
    "boost::to_lower_copy": "boost::to_lower_copy",
}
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
        lines.append("| size | `getLower` | " + " | ".join(f"`{LABELS[p]}`" for p in peers) + " | spread |")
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
    first = runs[0]
    short = sorted({size for _, _, size in first if size in SHORT})
    rows = []
    worst = [min(ratio(t, "signatureFloor", kind, size) for kind in KINDS for size in short) for t in runs]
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


def summary(runs):
    """The few figures that the front page carries, as a table."""
    first = runs[0]
    short = sorted({size for _, _, size in first if size in SHORT})
    peers = [p for p in PEERS if any(function == p for function, _, _ in first)]
    rows = ["| time over `getLower`'s | ratio |", "| --- | ---: |"]
    worst = [min(ratio(t, "signatureFloor", kind, size) for kind in KINDS for size in short) for t in runs]
    rows.append(f"| signature floor, worst size from 1 to 100 B | {spread(worst)} |")
    if ("copy", "printable", 1 << 20) in first:
        rows.append(f"| plain copy, 1 MiB | {spread([ratio(t, 'copy', 'printable', 1 << 20) for t in runs])} |")
    for size in (4 << 10, 1 << 20):
        best_peer = [min(ratio(t, p, kind, size) for p in peers for kind in KINDS) for t in runs]
        rows.append(f"| fastest peer, {size_label(size)} | {spread(best_peer)} |")
    return rows


def picture(times, path):
    import matplotlib

    matplotlib.use("svg")
    matplotlib.rcParams["svg.hashsalt"] = "lower"
    import matplotlib.pyplot as plt

    sizes = sorted({size for _, _, size in times})
    figure, axes = plt.subplots(1, 2, figsize=(13, 6.2), sharey=True)
    styles = {"copy": ("0.35", "--"), "signatureFloor": ("0.6", ":")}
    for axis, (kind, title) in zip(axes, KINDS.items()):
        for function in functions_in(times):
            colour, line = styles.get(function, (None, "-"))
            throughput = [size / fastest(times, function, kind, size) * 1e9 / GIB for size in sizes]
            axis.plot(sizes, throughput, line, marker="o", markersize=3, color=colour,
                      linewidth=2.5 if function == "getLower" else 1.4,
                      label=LABELS[function] + (" (floor)" if function in FLOORS else ""))
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        # The sizes from 14 to 16 bytes, and 31 and 100, stand too close to carry a label each.
        labelled = [s for s in sizes if s not in (14, 15, 31, 100)]
        axis.set_xticks(labelled)
        axis.set_xticklabels([size_label(s) for s in labelled], rotation=45, fontsize=8)
        axis.minorticks_off()
        axis.set_title(f"on {title}")
        axis.set_xlabel("string size")
        axis.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("throughput, GiB/s (fastest repetition)")
    handles, names = axes[0].get_legend_handles_labels()
    figure.legend(handles, names, loc="lower center", ncol=4, fontsize=9, frameon=False)
    figure.suptitle("Lower-casing a std::string: getLower beside its floors and its peers")
    figure.tight_layout(rect=(0, 0.09, 1, 1))
    figure.savefig(path, metadata={"Date": None})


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


def write_between_markers(path, lines):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    start, stop = text.find(BEGIN), text.find(END)
    if start < 0 or stop < start:
        sys.exit(f"report.py: {os.path.relpath(path, ROOT)} lacks the lines {BEGIN} and {END}")
    text = text[: start + len(BEGIN)] + "\n" + "\n".join(lines) + "\n" + text[stop:]
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--benchmark", default=os.path.join(ROOT, "build", "bench", "bench", "lower_bench"))
    parser.add_argument("--json", nargs="+", help="report these result files instead of running the benchmark")
    args = parser.parse_args()

    paths = args.json
    started = time.monotonic()
    if not paths:
        if not os.access(args.benchmark, os.X_OK):
            sys.exit(f"report.py: {args.benchmark} is missing: run cmake --workflow --preset bench first")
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
    minutes = (time.monotonic() - started) / 60

    where = (f"{processor()} ({context.get('num_cpus', '?')} CPUs, {context.get('mhz_per_cpu', '?')} MHz), "
             f"on {context.get('date', '?')[:10]}")
    lines = [""]
    if not args.json:
        lines.append(f"{len(runs)} runs of the benchmark took {minutes:.0f} minutes in all.")
    lines.append(f"Measured on {where}.")
    lines.append("")
    lines += headline(runs)
    lines.append("")
    lines.append("The tables and the picture are from the first run.")
    lines.append("")
    lines += table(runs[0])
    write_between_markers(BENCH_README, lines)
    write_between_markers(README, ["", f"Ranges over {len(runs)} runs, on {where}:", ""] + summary(runs) + [""])
    picture(runs[0], PICTURE)
    print("wrote the tables into bench/README.md, the headline into README.md and the picture to "
          "bench/throughput.svg", file=sys.stderr)


if __name__ == "__main__":
    main()
