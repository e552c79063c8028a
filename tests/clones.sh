#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs getLower's unit tests, its fuzz check on random inputs, and the program on every clone of getLower that
# can be reached here: natively for the clone this processor selects, and under qemu-user's processor models for
# the narrower ones.
# Usage: tests/clones.sh [build directory of the test preset]   (default: build/test)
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
for file in "$probe" "$unit" "$replay" "$program"; do
    [[ -x $file ]] || fail "$file is missing: run cmake --workflow --preset test first"
done

# The probe tells apart the clones that main.cpp asks for, or it cannot vouch for any of them.
wanted=$(sed -n 's/.*target_clones(\([^)]*\)).*/\1/p' "$root/main.cpp" | sed 's/arch=//g; s/[",]//g')
clones=$("$probe" | sed -n 's/^clones: //p')
[[ $clones == "$wanted" ]] || fail "main.cpp's clones are '$wanted' but the probe knows '$clones'"
read -r -a clones <<<"$clones"

# qemu warns on every start about host features its emulator leaves out; they do not touch these runs.
quiet() { "$@" 2> >(grep -v "TCG doesn't support requested feature" >&2); }

declare -A where
# check LABEL EXPECTED-CLONE-OR-EMPTY LAUNCHER...: runs the probe, the unit tests, the fuzz check and the
# program there.
check() {
    local label=$1 expected=$2
    shift 2
    local report features clone selected=""
    report=$(quiet "$@" "$probe")
    read -r -a features <<<"$(sed -n 's/^features://p' <<<"$report")"
    # The resolver runs the widest clone whose feature the processor shows; the last one needs none.
    for clone in "${clones[@]}"; do
        [[ $clone == "${clones[-1]}" || " ${features[*]} " == *" $clone "* ]] && { selected=$clone; break; }
    done
    echo "$label: shows [${features[*]}], so the $selected clone runs"
    # A model that shows the feature of a wider clone would run that one instead, and prove nothing.
    [[ -z $expected || $selected == "$expected" ]] ||
        fail "$label shows [${features[*]}]: it must lack them to run the $expected clone"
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
