# SPDX-License-Identifier: MIT
"""Renders what bench/compare.py measured: the picture bench/throughput.svg, and text between a file's markers.
It times nothing itself; `bench/compare.py --from FILE --write` renders a saved run again."""
import os
import sys

# Drawn, in this order, getLower last so that it lies on top; the slow peers stay in the tables alone, since drawn
# they would stretch the axis over the ones that matter.
DRAWN = ["signatureFloor", "memoryPass", "plainLoopGcc", "plainLoopGccV3", "plainLoopGccV4", "plainLoopClang", "plainLoopClangV3",
         "plainLoopClangV4", "getLower"]
# The same colour and mark for each function on every host, whichever of them a run has.
STYLES = {
    "signatureFloor": {"color": "0.55", "marker": "s", "linestyle": "--"},
    "memoryPass": {"color": "black", "marker": "^", "linestyle": ":"},
    "plainLoopGcc": {"color": "tab:blue", "marker": "o"},
    "plainLoopGccV3": {"color": "tab:orange", "marker": "o"},
    "plainLoopGccV4": {"color": "tab:green", "marker": "o"},
    "plainLoopClang": {"color": "tab:purple", "marker": "D"},
    "plainLoopClangV3": {"color": "tab:brown", "marker": "D"},
    "plainLoopClangV4": {"color": "tab:olive", "marker": "D"},
    "getLower": {"color": "tab:red", "marker": "o"},
}
SHORT_END = 128
GIB = 1 << 30
LARGE_NOTE = ("At 16 and 64 MiB the allocator keeps its memory mapped, so those cells time the copy and the pass, "
              "not the kernel's page faults.")


def require_matplotlib():
    """Checked before a long run, so that a missing piece costs seconds, not minutes."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        sys.exit("the picture needs matplotlib (Debian: python3-matplotlib), which python3 cannot import; nothing "
                 "was run or written")


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def picture(series, where, path):
    """Writes the picture as SVG to path. series: (function, label, {size: (median, low, high) ns per call}).
    Time per call to 128 bytes and throughput beyond, both over a log2 size axis; a mark at every measured size,
    its 95% interval as a bar, and lines only between neighbouring sizes that were both measured."""
    import matplotlib

    matplotlib.use("svg")
    matplotlib.rcParams["svg.hashsalt"] = "lower"
    # Text stays text, so that the title, processor and date can be read and searched in the file.
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(13, 6), gridspec_kw={"width_ratios": [5, 4]})
    for function, name, cells in series:
        mine = function == "getLower"
        style = STYLES.get(function, {"color": "0.3", "marker": "x"})
        limit = function in ("signatureFloor", "memoryPass")
        name += " (limit)" if limit else ""
        for axis, sizes, value in (
                (left, [s for s in sorted(cells) if s <= SHORT_END], lambda s, t: t),
                (right, [s for s in sorted(cells) if s > SHORT_END], lambda s, t: s / t * 1e9 / GIB)):
            if not sizes:
                continue
            y = [value(s, cells[s][0]) for s in sizes]
            ends = [sorted((value(s, cells[s][1]), value(s, cells[s][2]))) for s in sizes]
            axis.errorbar(sizes, y, yerr=[[v - e[0] for v, e in zip(y, ends)], [e[1] - v for v, e in zip(y, ends)]],
                          fmt=style["marker"], color=style["color"], markersize=4 if mine else 2.6,
                          elinewidth=0.7, capsize=0, zorder=4 if mine else 3 if limit else 2,
                          label=name if axis is left else None)
            run = [0]
            for x in range(1, len(sizes) + 1):
                if x == len(sizes) or sizes[x] != sizes[x - 1] + 1:
                    if len(run) > 1:
                        axis.plot(sizes[run[0]:x], y[run[0]:x], color=style["color"],
                                  linestyle=style.get("linestyle", "-"), linewidth=2.2 if mine else 0.9,
                                  zorder=4 if mine else 3 if limit else 2)
                    run = [x]
                else:
                    run.append(x)
    for axis in (left, right):
        axis.set_xscale("log", base=2)
        axis.set_ylim(bottom=0)
        axis.grid(True, alpha=0.3)
    ticks = [1, 2, 4, 8, 16, 32, 64, 128]
    left.set_xticks(ticks)
    left.set_xticklabels([str(t) for t in ticks])
    left.set_xlim(0.9, SHORT_END * 1.08)
    left.set_xlabel("string size, bytes (log scale)")
    left.set_ylabel("time per call, ns: lower is better")
    left.set_title("1 to 128 bytes: time per call")
    long = [256, 1 << 10, 4 << 10, 64 << 10, 1 << 20, 16 << 20, 64 << 20]
    right.set_xlim(SHORT_END, (64 << 20) * 1.3)
    right.set_xticks(long)
    right.set_xticklabels([size_label(s) for s in long], fontsize=8)
    right.set_xlabel("string size (log scale)")
    right.set_ylabel("throughput, GiB/s: higher is better")
    right.set_title("from 129 bytes: throughput")
    handles, names = left.get_legend_handles_labels()
    figure.legend(handles[::-1], names[::-1], loc="lower center", ncol=5, fontsize=8, frameon=False)
    figure.suptitle("Lower-casing a std::string of printable text: getLower beside the plain loops and its limits, "
                    f"medians over builds with 95% intervals\n{where}", fontsize=10)
    figure.text(0.5, 0.115, "Marks only where a size was measured. " + LARGE_NOTE, ha="center", fontsize=8)
    figure.tight_layout(rect=(0, 0.13, 1, 1))
    figure.savefig(path, format="svg", metadata={"Date": None})
    plt.close(figure)


def between_markers(path, lines, begin, end):
    """The file's text with the given lines in place of what stands between its markers."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        sys.exit(f"{os.path.basename(path)} lacks the lines {begin} and {end}")
    return text[: start + len(begin)] + "\n" + "\n".join(lines) + "\n" + text[stop:]


def replace_all(texts, files):
    """Writes every text beside its target first, then moves them and the given files in place: all change, or
    none. files: target -> a finished file to move there."""
    staged = []
    for path, text in texts.items():
        with open(path + ".new", "w", encoding="utf-8") as file:
            file.write(text)
        staged.append(path)
    for target, ready in files.items():
        os.replace(ready, target + ".new")
        staged.append(target)
    for path in staged:
        os.replace(path + ".new", path)
