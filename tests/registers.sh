#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the x86-64 versions of getLower's long path work in their unit's whole width: the AVX-512 version
# loads and stores the text in 64-byte (zmm) registers, and the AVX2 version in 32-byte (ymm) ones and in none
# wider, each in its main loop alone. Both also read narrower pieces elsewhere, where memmove wrote narrower ones.
# Nothing here can time or count them, and no emulator runs AVX-512.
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
    # Its main loop, the one that stores the most text in a pass, works in REGISTER alone.
    local loop narrow
    loop=$(main_loop "$function")
    [[ -n $loop ]] || { echo "registers.sh: $function has no loop that stores text" >&2; exit 1; }
    narrow=$(grep -v "%$register" <<<"$loop" || true)
    if [[ -n $narrow ]]; then
        echo "registers.sh: $function's main loop reads or writes the text in other registers than $register:" >&2
        echo "$loop" >&2
        exit 1
    fi
    echo "$function: its main loop's $(wc -l <<<"$loop") loads and stores of the text all use $register"
}

# main_loop FUNCTION: the loads and stores of text in FUNCTION's loop that stores the most text per pass: a run of
# instructions without a jump, from a backward jump's target to that jump.
main_loop() {
    python3 -c '
import re, sys
name = "<%s(char*, unsigned long)>:" % sys.argv[1]
code, inside = [], False
for line in sys.stdin:
    if re.match(r"^[0-9a-f]+ <", line):
        inside = name in line
    elif inside and re.match(r"^ *[0-9a-f]+:\t", line):
        address, instruction = line.split(":\t", 1)
        code.append((int(address, 16), instruction.strip()))
def text(instruction):
    return re.search(r"\(%r", instruction) and not re.search(r"\(%r[sb]p|%rip", instruction) \
        and not instruction.startswith(("lea", "nop"))
best = []
for address, instruction in code:
    jump = re.match(r"j[a-z]+ +([0-9a-f]+) <", instruction)
    if jump and int(jump.group(1), 16) < address:
        start = int(jump.group(1), 16)
        inside = [i for a, i in code if start <= a < address]
        # A loop runs straight from its start to its jump back: other jumps make it code placed apart.
        if any(i.startswith(("j", "ret", "call")) for i in inside):
            continue
        body = [i for i in inside if text(i)]
        # In AT&T order a store names the memory last.
        if sum(i.endswith(")") for i in body) > sum(i.endswith(")") for i in best):
            best = body
print("\n".join(best))
' "$1" <<<"$listing"
}
check lowerLongInAvx512 zmm
check lowerLongInAvx2 ymm zmm
