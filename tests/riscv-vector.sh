#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# riscv64's version for the V extension, built and run: its tests under qemu with and without V, at each vector
# length of cmake/architectures.txt, and its count held to its limit. Where this machine's riscv64 cross compiler
# builds V code, they run here; where it does not (GCC 12), in a fresh Debian 13 root (tests/in-debian.sh, as root),
# whose GCC 14 does. If neither can be had, it says so and fails.
# Usage: tests/riscv-vector.sh [--here]   (--here: only on this machine)
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=riscv64-linux-gnu-g++
# The compiler builds V code where it takes V's intrinsics in a function marked for V, as main.cpp's version is.
builds_vector() {
    command -v "$compiler" >/dev/null && printf '%s\n' '#include <riscv_vector.h>' \
        '__attribute__((target("arch=+v"))) unsigned long f(unsigned long n) { return __riscv_vsetvl_e8m8(n); }' |
        "$compiler" -x c++ -Werror -c -o /dev/null - 2>/dev/null
}
if builds_vector; then
    tests/cross.sh riscv64
    counted=$(bench/count.py --arch riscv64 --check) || { echo "$counted"; exit 1; }
    echo "$counted"
    # The limit is held only where a model runs the V version: it must have been built.
    grep -q '^limit: riscv64 .*(V):' <<<"$counted" ||
        { echo "riscv-vector.sh: $compiler builds V code, yet getLower has no V version" >&2; exit 1; }
    exit
fi
said=$("$compiler" --version 2>/dev/null | head -n 1) || said="no $compiler"
if [[ ${1:-} == --here ]]; then
    echo "riscv-vector.sh: $said builds no V code here" >&2
    exit 1
fi
echo "riscv-vector.sh: $said builds no V code; in a fresh Debian 13 root instead"
((EUID == 0)) || { echo "riscv-vector.sh: making that root needs root (sudo $0)" >&2; exit 1; }
exec tests/in-debian.sh trixie --run "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -q -y \
--no-install-recommends g++ g++-riscv64-linux-gnu qemu-user cmake ninja-build googletest python3 >/dev/null && \
tests/riscv-vector.sh --here"
