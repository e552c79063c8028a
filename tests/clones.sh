#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs getLower's unit tests, its fuzz check on random inputs, and the program on every clone of getLower that
# can be reached here: natively for the clone this processor selects, and under qemu-user's processor models for
# the narrower ones. Which clone runs is asked of the resolver itself: gdb stops the probe in the clone it reaches.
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
command -v qemu-x86_64 >/dev/null || fail "qemu-x86_64 is needed (Debian: qemu-user)"
command -v gdb >/dev/null || fail "gdb is needed (Debian: gdb)"
for file in "$probe" "$unit" "$replay" "$program"; do
    [[ -x $file ]] || fail "$file is missing: run cmake --workflow --preset test first"
done
compiler=$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")" --version | head -n 1)

# qemu warns on every start about host features its emulator leaves out; they do not touch these runs.
quiet() { "$@" 2> >(grep -v -e "TCG doesn't support requested feature" -e "Terminated via GDBstub" >&2); }

report=$("$probe") || fail "the probe's own check failed natively: ${report:-it printed nothing}"
read -r -a clones <<<"$(sed -n 's/^clones: //p' <<<"$report")"

# reached GDB-ARGUMENTS...: the version in which the probe's long string is lowered, as its symbol names it; the
# default one carries no clone name. The resolver itself, which the breakpoints also catch, is stepped over.
reached() {
    local script='python
frame = gdb.selected_frame()
while frame.name() is not None and ("resolver" in frame.name() or "ifunc" in frame.name()):
    gdb.execute("continue", to_string=True)
    frame = gdb.selected_frame()
print("reached: %s" % frame.name())
end'
    gdb -q -batch -nx -ex 'set pagination off' "$@" -ex "$script" -ex kill "$probe" 2>/dev/null |
        sed -n -e 's/^reached: .*\[clone \.\([a-z0-9_]*\).*/\1/p' -e 's/^reached: lowerLong(.*/default/p'
}

# Where the processor lacks the widest clone, the resolver is still asked: stopped on its way in, the feature
# words that it reads get every bit set (and a vendor, which marks them as read), so it must pick the widest.
words=$(readelf -sW "$probe" | awk '$8 == "__cpu_features2" { print $3 / 4 }')
[[ -n $words ]] || fail "$probe has no __cpu_features2 for its resolver to read"
every=$(printf '0xffffffff, %.0s' $(seq "$words"))
faked=$(reached -ex 'rbreak ^lowerLong' -ex 'run >/dev/null' -ex 'set {unsigned int[4]}&__cpu_model = {2, 0, 0, 0xffffffff}' \
    -ex "set {unsigned int[$words]}&__cpu_features2 = {${every%, }}")
echo "with every feature shown ($compiler): the resolver runs the $faked clone for a long string"
[[ $faked == "${clones[0]}" ]] || fail "the resolver chose $faked where every feature is shown, not ${clones[0]}"

declare -A where
# check LABEL WIDEST-CLONE-OR-EMPTY LAUNCHER...: asks the resolver which clone runs, and runs the unit tests, the
# fuzz check and the program there.
check() {
    local label=$1 expected=$2
    shift 2
    local selected widest
    if [[ $1 == env ]]; then
        selected=$(reached -ex 'rbreak ^lowerLong' -ex 'run >/dev/null')
        widest=$(sed -n 's/^widest: //p' <<<"$report")
    else
        local port=$((20000 + RANDOM % 20000))
        quiet "$@" -g "$port" "$probe" >/dev/null &
        selected=$(reached -ex "target remote :$port" -ex 'rbreak ^lowerLong' -ex continue)
        wait $! 2>/dev/null || true
        local output
        output=$(quiet "$@" "$probe") || fail "$label: the probe's own check failed: ${output:-it printed nothing}"
        widest=$(sed -n 's/^widest: //p' <<<"$output")
    fi
    [[ -n $selected ]] || fail "$label: gdb did not see the probe reach any version of lowerLong"
    echo "$label ($compiler): the resolver runs the $selected clone for a long string; the widest this processor runs is $widest"
    [[ $selected == "$widest" ]] || fail "$label: the resolver chose $selected, not the widest clone, $widest"
    # A model that runs a wider clone than asked for proves nothing about the narrower one.
    [[ -z $expected || $selected == "$expected" ]] || fail "$label runs the $selected clone, not $expected"
    quiet "$@" "$unit" --gtest_filter='*GetLower*' --gtest_brief=1 | sed '/^Running main() from /d' ||
        fail "getLower's unit tests fail on the $selected clone ($label)"
    quiet "$@" "$replay" "$root"/tests/corpus/* --random 100000 ||
        fail "getLower differs from the byte rule on the $selected clone ($label)"
    cmp -s <(quiet "$@" "$program") <(printf '[say it loud!]\n') ||
        fail "lower does not write its 15 bytes on the $selected clone ($label)"
    where[$selected]+="${where[$selected]:+, }$label"
}

check natively "" env
check "under qemu -cpu Haswell" avx2 qemu-x86_64 -cpu Haswell
check "under qemu -cpu qemu64" default qemu-x86_64 -cpu qemu64

for clone in "${clones[@]}"; do
    if [[ -n ${where[$clone]:-} ]]; then
        echo "clone $clone: passed, ${where[$clone]}"
    elif [[ $clone == "${clones[0]}" ]]; then
        echo "clone $clone: not run at all: this processor lacks it and qemu cannot emulate AVX-512"
    else
        fail "clone $clone: not run at all"
    fi
done
