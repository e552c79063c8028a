#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over every source, a line a file as it goes, with the compile commands of build/lint or of the build
# folder given; any finding fails.
# Usage: cmake --preset lint && cmake --build build/lint && tests/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/lint}
[[ -f $build/compile_commands.json ]] ||
    { echo "tidy.sh: $build has no compile commands: run cmake --preset lint -B $build && cmake --build $build" >&2; exit 2; }
files=(main.cpp tests/*.cpp bench/*.cpp)
failed=()
for x in "${!files[@]}"; do
    echo "clang-tidy ${files[x]} ($((x + 1)) of ${#files[@]})"
    # clang counts the warnings it was told to hide, a line a file: only the findings are worth reading.
    clang-tidy --quiet -p "$build" "${files[x]}" 2>&1 | sed '/^[0-9]* warnings\? generated\.$/d' || failed+=("${files[x]}")
done
((${#failed[@]} == 0)) || { echo "tidy.sh: findings in ${failed[*]}" >&2; exit 1; }
echo "tidy.sh: no findings in ${#files[@]} files"
