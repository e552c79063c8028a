#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the x86-64 versions of getLower's long path work in their unit's whole width: the AVX-512 version
# loads and stores the text in 64-byte (zmm) registers, and the AVX2 version in 32-byte (ymm) ones and in none
# wider. Both also read narrower pieces, where memmove wrote narrower ones. Nothing here can time or count them,
# and no emulator runs AVX-512.
# Usage: tests/registers.sh [build directory]   (default: build/test; its lower, as linked)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/test}
program=$build/lower
[[ -x $program ]] || { echo "registers.sh: $program is missing: build it first" >&2; exit 1; }
listing=$(objdump -d --no-show-raw-insn -C "$program")

# check FUNCTION REGISTER [WIDER]: FUNCTION has instructions with an operand in memory that is not on the stack or a
# constant beside the code, some of which name REGISTER and none WIDER.
check() {
    local function=$1 register=$2 wider=${3:-} accesses wide
    accesses=$(awk -v name="<$function(char*, unsigned long)>:" '$0 ~ /^[0-9a-f]+ </ { inside = index($0, name) > 0; next }
        inside && /\(%r/ && !/\(%r[sb]p/ && !/%rip/ && !/\tlea/ && !/nop/ { sub(/^[^\t]*\t/, ""); print }' <<<"$listing")
    [[ -n $accesses ]] || { echo "registers.sh: $program has no loads or stores of text in $function" >&2; exit 1; }
    wide=$(grep -c "%$register" <<<"$accesses" || true)
    if [[ $wide -eq 0 ]]; then
        echo "registers.sh: $function reads and writes the text in no $register register:" >&2
        echo "$accesses" >&2
        exit 1
    fi
    if [[ -n $wider ]] && grep -q "%$wider" <<<"$accesses"; then
        echo "registers.sh: $function reads or writes the text in $wider registers:" >&2
        grep "%$wider" <<<"$accesses" >&2
        exit 1
    fi
    echo "$function: $wide of its $(wc -l <<<"$accesses") loads and stores of the text use $register"
}
check lowerLongInAvx512 zmm
check lowerLongInAvx2 ymm zmm
