#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times lower from start to exit beside a static one-write program and /bin/echo printing the same
# line (hyperfine), counts each one's user-space instructions (callgrind), and prints each over lower's.
# Usage: bench/startup.sh [--write] [path to lower]   (default: build/release/lower, built if missing)
# ROUNDS (20) rounds of RUNS (25) runs of each program. With --write, the table also goes into bench/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-25}
write=0
if [[ ${1:-} == --write ]]; then
    write=1
    shift
fi

lower=${1:-$root/build/release/lower}
if [[ $# -eq 0 && ! -x $lower ]]; then
    (cd "$root" && cmake --workflow --preset release >/dev/null)
fi
for tool in hyperfine valgrind cc python3; do
    command -v "$tool" >/dev/null ||
        { echo "startup.sh: $tool is needed (Debian: hyperfine, valgrind, gcc, python3)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -static "$root/bench/floor.c" -o "$work/floor"

names=(lower floor echo)
argv_of() {
    case $1 in
    lower) argv=("$lower") ;;
    floor) argv=("$work/floor") ;;
    echo) argv=(/bin/echo "[say it loud!]") ;;
    esac
}

# Rounds of hyperfine, each program's runs in turn and the order turned round each time, so that a slow spell of
# the machine falls on every program alike.
rounds=${ROUNDS:-20}
for ((round = 0; round < rounds; round++)); do
    order=("${names[@]}")
    ((round % 2 == 0)) || order=("${order[2]}" "${order[1]}" "${order[0]}")
    timed=()
    for name in "${order[@]}"; do
        argv_of "$name"
        timed+=(-n "$name" "$(printf '%q ' "${argv[@]}")")
    done
    if ! hyperfine --shell=none --warmup 5 --runs "$runs" --export-json "$work/round$round.json" "${timed[@]}" \
        >"$work/hyperfine.log" 2>&1; then
        cat "$work/hyperfine.log" >&2
        exit 1
    fi
done

# Counted under an empty environment: each variable would add several hundred instructions to the start.
declare -A instructions
valgrind=$(command -v valgrind)
for name in "${names[@]}"; do
    argv_of "$name"
    instructions[$name]=$(env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null "${argv[@]}" 2>&1 \
        >/dev/null | sed -n 's/.*Collected : //p')
done

width=SSE2
grep -qw avx2 /proc/cpuinfo && width=AVX2
grep -qw avx512bw /proc/cpuinfo && width=AVX-512
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1) with $width ($(nproc) CPUs), on $(date -u +%F)"
python3 - "$work" "$cpu" "$((rounds * runs))" "$write" "$root/bench/README.md" "${names[@]}" \
    "${instructions[lower]}" "${instructions[floor]}" "${instructions[echo]}" <<'PYTHON'
import glob, json, os, statistics, sys

work, cpu, count, write, readme = sys.argv[1:6]
names, counts = sys.argv[6:9], [int(c) for c in sys.argv[9:12]]
times = {name: [] for name in names}
for path in glob.glob(f"{work}/round*.json"):
    for result in json.load(open(path))["results"]:
        times[result["command"]] += result["times"]
best = {n: min(t) for n, t in times.items()}
middle = {n: statistics.median(t) for n, t in times.items()}
instructions = dict(zip(names, counts))
# As everywhere in the benchmarks: another program's figure over lower's, so that above 1, lower is faster.
label = {"lower": "`lower`", "floor": "one `write(2)`, static", "echo": "`/bin/echo`"}
lines = [f"Measured on {cpu}: wall time over {count} interleaved runs of each, instructions under `env -i`.", "",
         "| program | min wall time | / `lower`'s | median | / `lower`'s | instructions | / `lower`'s |",
         "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
for n in names:
    lines.append(f"| {label[n]} | {best[n] * 1e6:.0f} µs | {best[n] / best['lower']:.2f} | {middle[n] * 1e6:.0f} µs | "
                 f"{middle[n] / middle['lower']:.2f} | {instructions[n]:,d} | {instructions[n] / instructions['lower']:.2f} |")
print("\n".join(lines))
if write == "1":
    begin, end = "<!-- written by bench/startup.sh -->", "<!-- end of what bench/startup.sh writes -->"
    text = open(readme, encoding="utf-8").read()
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        sys.exit(f"startup.sh: {readme} lacks the lines {begin} and {end}")
    with open(readme + ".new", "w", encoding="utf-8") as file:
        file.write(text[: start + len(begin)] + "\n\n" + "\n".join(lines) + "\n\n" + text[stop:])
    os.replace(readme + ".new", readme)
PYTHON
