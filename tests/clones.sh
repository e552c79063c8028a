#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Confirms that the loader's resolver runs the version of getLower's long path that the list picks, natively and
# under qemu-user's x86-64 processor models without AVX-512, with AVX but not AVX2, and without AVX, and runs the
# unit tests, the fuzz check and the program on each. gdb stops the probe in the version that it reaches.
# Usage: tests/clones.sh [build directory of the test or clang preset]   (default: build/test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
probe=$build/tests/clone_probe
unit=$build/tests/lower_tests
replay=$build/tests/get_lower_replay
program=$build/lower

fail() {
    echo "clones.sh: $*" >&2
    exit 1
}
# An emulator waiting for gdb, and what it and gdb said, are ended and removed on every way out.
emulator=
said=$(mktemp -d)
end_emulator() {
    if [[ -n $emulator ]]; then
        kill "$emulator" 2>/dev/null || true
        wait "$emulator" 2>/dev/null || true
        emulator=
    fi
}
trap 'end_emulator; rm -rf "$said"' EXIT
command -v qemu-x86_64 >/dev/null || fail "qemu-x86_64 is needed (Debian: qemu-user)"
command -v gdb >/dev/null || fail "gdb is needed (Debian: gdb)"
for file in "$probe" "$unit" "$replay" "$program"; do
    [[ -x $file ]] || fail "$file is missing: run cmake --workflow --preset test first"
done
compiler=$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" --version | head -n 1)

# qemu warns on every start about host features its emulator leaves out; they do not touch these runs.
quiet() { "$@" 2> >(grep -v -e "TCG doesn't support requested feature" -e "Terminated via GDBstub" >&2); }

# reached GDB-ARGUMENTS...: the version in which the probe's long string is lowered, by the name in its symbol
# (lowerLongInAvx2 is AVX2's); the resolver, which the breakpoints also catch, is stepped over.
reached() {
    local script='python
frame = gdb.selected_frame()
while frame.name() is not None and "Resolver" in frame.name():
    gdb.execute("continue", to_string=True)
    frame = gdb.selected_frame()
print("reached: %s" % frame.name())
end'
    timeout 300 gdb -q -batch -nx -ex 'set pagination off' "$@" -ex "$script" -ex kill "$probe" 2>"$said/gdb" |
        sed -n 's/^reached: lowerLongIn\([A-Za-z0-9]*\).*/\1/p'
}
# A version's name as its function spells it: AVX-512 is Avx512.
spelled() { tr -cd '[:alnum:]' <<<"$1" | tr '[:upper:]' '[:lower:]'; }

declare -A where
# check LABEL EXPECTED-OR-EMPTY LAUNCHER...: asks gdb which version the resolver runs, against the list's pick,
# and runs the unit tests, the fuzz check and the program there.
check() {
    local label=$1 expected=$2
    shift 2
    local report reached_version
    report=$(quiet "$@" "$probe") || fail "$label: the probe's own check failed: ${report:-it printed nothing}"
    local picked
    picked=$(sed -n 's/^picked: //p' <<<"$report")
    local how=
    if [[ $1 == env ]]; then
        reached_version=$(reached -ex 'rbreak ^lowerLongIn' -ex 'run >/dev/null') || true
    else
        local port=$((20000 + RANDOM % 20000))
        # Started directly, so that $! is the emulator itself; what it says is shown only when gdb fails.
        "$@" -g "$port" "$probe" >/dev/null 2>"$said/emulator" &
        emulator=$!
        how=" through $1's debugging port $port"
        reached_version=$(reached -ex "target remote 127.0.0.1:$port" -ex 'rbreak ^lowerLongIn' -ex continue) || true
        end_emulator
    fi
    if [[ -z $reached_version ]]; then
        sed 's/^/  gdb: /' "$said/gdb" >&2
        [[ ! -s $said/emulator ]] || sed 's/^/  emulator: /' "$said/emulator" >&2
        fail "$label: gdb$how did not see the probe reach any version of lowerLong"
    fi
    echo "$label ($compiler): the resolver runs lowerLongIn$reached_version; the list picks $picked"
    [[ $(spelled "$reached_version") == "$(spelled "$picked")" ]] || fail "$label: the resolver and the list disagree"
    # A model that runs another version than asked for proves nothing about it.
    [[ -z $expected || $picked == "$expected" ]] || fail "$label runs the $picked version, not $expected"
    quiet "$@" "$unit" --gtest_filter='*GetLower*:*Version*' --gtest_brief=1 | sed '/^Running main() from /d' ||
        fail "getLower's unit tests fail with the $picked version ($label)"
    quiet "$@" "$replay" "$root"/tests/corpus/* --random 100000 ||
        fail "getLower differs from the byte rule with the $picked version ($label)"
    cmp -s <(quiet "$@" "$program") <(printf '[say it loud!]\n') ||
        fail "lower does not write its 15 bytes with the $picked version ($label)"
    where[$picked]+="${where[$picked]:+, }$label"
}

check natively "" env
check "under qemu -cpu Haswell" AVX2 qemu-x86_64 -cpu Haswell
# AVX without AVX2: a resolver that asked for AVX alone would send it to the AVX2 version, which it cannot run.
check "under qemu -cpu SandyBridge" SSE2 qemu-x86_64 -cpu SandyBridge
check "under qemu -cpu qemu64" SSE2 qemu-x86_64 -cpu qemu64

for version in "${!where[@]}"; do
    echo "the resolver picked $version: ${where[$version]}"
done
