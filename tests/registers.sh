#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the x86-64 versions of getLower's long path work in their unit's whole width: every load and store
# of the text in the AVX-512 version has a 64-byte (zmm) operand, and in the AVX2 version a 32-byte (ymm) one.
# Nothing here can time or count them, and no emulator runs AVX-512.
# Usage: tests/registers.sh [build directory]   (default: build/test; its lower, as linked)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/test}
program=$build/lower
[[ -x $program ]] || { echo "registers.sh: $program is missing: build it first" >&2; exit 1; }
listing=$(objdump -d --no-show-raw-insn -C "$program")

# check FUNCTION REGISTER: every instruction of FUNCTION with an operand in memory that is not on the stack or a
# constant beside the code names REGISTER, and there is at least one.
check() {
    local function=$1 register=$2 accesses wrong
    accesses=$(awk -v name="<$function(char*, unsigned long)>:" '$0 ~ /^[0-9a-f]+ </ { inside = index($0, name) > 0; next }
        inside && /\(%r/ && !/\(%r[sb]p/ && !/%rip/ && !/\tlea/ && !/nop/ { sub(/^[^\t]*\t/, ""); print }' <<<"$listing")
    [[ -n $accesses ]] || { echo "registers.sh: $program has no loads or stores of text in $function" >&2; exit 1; }
    wrong=$(grep -v "%$register" <<<"$accesses" || true)
    if [[ -n $wrong ]]; then
        echo "registers.sh: $function reads or writes the text in narrower registers than $register:" >&2
        echo "$wrong" >&2
        exit 1
    fi
    echo "$function: all $(wc -l <<<"$accesses") loads and stores of the text use $register"
}
check lowerLongInAvx512 zmm
check lowerLongInAvx2 ymm
