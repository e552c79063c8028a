#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds lower and its tests for other architectures with Debian's cross compilers and runs them all, the
# end-to-end tests included, under qemu-user: on its default processor and on each of its models, so that every
# version of getLower runs, at each vector length that it may meet. The configurations are cmake/architectures.txt's.
# Usage: tests/cross.sh NAME...   (bench/common.py names lists them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
arches=$root/bench/common.py

(($# > 0)) || { echo "usage: tests/cross.sh NAME... ($("$arches" names | tr '\n' ' '))" >&2; exit 2; }
for name in "$@"; do
    triple=$("$arches" field "$name" triple) || exit 2
    flags=$("$arches" field "$name" flags)
    command -v "$triple-g++" >/dev/null ||
        { echo "cross.sh: $triple-g++ is needed (Debian: g++-$triple, qemu-user, googletest)" >&2; exit 1; }
    build=$root/build/cross-$name
    log=$build.log
    mkdir -p "$build"
    if ! { cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/cross.cmake" -DLOWER_TRIPLE="$triple" \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release -DLOWER_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
        cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "cross $name: FAILED to build (whole log: $log)" >&2
        exit 1
    fi
    qemu=$(sed -n 's/^LOWER_QEMU:FILEPATH=//p' "$build/CMakeCache.txt")
    models=$("$arches" models "$name" "$build/lower") || { echo "cross $name: no processor model runs it" >&2; exit 1; }
    for model in default $models; do
        # qemu-user takes the model from the environment, which the end-to-end tests hand on to lower.
        if ! if [[ $model == default ]]; then
            env -u QEMU_CPU ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 300
        else
            QEMU_CPU=$model ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 300
        fi >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            echo "cross $name: FAILED on the $model processor (whole log: $log)" >&2
            exit 1
        fi
        # A skip shows here with the reason the test gave, not only in the log.
        skips=$(awk '/: Skipped$/ { getline why; sub(/^skipped: /, "", why) } /^\[  SKIPPED \] [^ ]+ \(/ { printf "%s%s (%s)", sep, $4, why; sep = "; " }' \
            "$build/Testing/Temporary/LastTest.log")
        echo "cross $name ($triple${flags:+ $flags}, under $qemu, $model processor): $(grep -E '^[0-9]+% tests passed' "$log")${skips:+; skipped: $skips}"
    done
done
