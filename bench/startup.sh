#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times lower from start to exit beside a static one-write program and /bin/echo printing the same
# line (hyperfine), counts each one's user-space instructions (callgrind), and prints the ratios.
# Usage: bench/startup.sh [path to lower]   (default: build/release/lower, built if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-500}

lower=${1:-$root/build/release/lower}
if [[ $# -eq 0 && ! -x $lower ]]; then
    (cd "$root" && cmake --workflow --preset release >/dev/null)
fi
for tool in hyperfine valgrind cc; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool is needed (Debian: hyperfine, valgrind, gcc)" >&2; exit 1; }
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

timed=()
for name in "${names[@]}"; do
    argv_of "$name"
    timed+=(-n "$name" "$(printf '%q ' "${argv[@]}")")
done
if ! hyperfine --shell=none --warmup 50 --runs "$runs" --export-csv "$work/times.csv" "${timed[@]}" \
    >"$work/hyperfine.log" 2>&1; then
    cat "$work/hyperfine.log" >&2
    exit 1
fi

declare -A median instructions
while IFS=, read -r name _ _ med _; do
    [[ $name == command ]] || median[$name]=$med
done <"$work/times.csv"
for name in "${names[@]}"; do
    argv_of "$name"
    instructions[$name]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${argv[@]}" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p')
done

printf '%s, %s runs each\n' "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" "$runs"
printf '%-6s %14s %9s %9s %14s %9s %9s\n' program "median (us)" /floor /echo instructions /floor /echo
for name in "${names[@]}"; do
    awk -v n="$name" -v t="${median[$name]}" -v tf="${median[floor]}" -v te="${median[echo]}" \
        -v i="${instructions[$name]}" -v if_="${instructions[floor]}" -v ie="${instructions[echo]}" \
        'BEGIN { printf "%-6s %14.1f %9.2f %9.2f %14d %9.2f %9.2f\n", n, t * 1e6, t / tf, t / te, i, i / if_, i / ie }'
done
