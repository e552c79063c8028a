#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds lower and its tests for another architecture with Debian's cross compiler and runs them all, the
# end-to-end tests included, under qemu-user: on its default processor and on each model that lacks a vector unit
# that a version of getLower uses, so that every version runs.
# Usage: tests/cross.sh ARCH...   (Debian's names: arm64 armhf armel i386 ppc64el s390x riscv64 mips64el mipsel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

triple_of() {
    case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    ppc64el) echo powerpc64le-linux-gnu ;;
    s390x) echo s390x-linux-gnu ;;
    riscv64) echo riscv64-linux-gnu ;;
    armel) echo arm-linux-gnueabi ;;
    mips64el) echo mips64el-linux-gnuabi64 ;;
    mipsel) echo mipsel-linux-gnu ;;
    *) return 1 ;;
    esac
}

# qemu's processor models besides the default, without the unit of one of getLower's versions.
models_of() {
    case $1 in
    armhf | armel) echo cortex-a15,neon=off ;;
    i386) echo qemu32 pentium3 ;;
    s390x) echo qemu,vx=off,vxeh=off,vxeh2=off ;;
    esac
}

(($# > 0)) || { echo "usage: tests/cross.sh ARCH... (arm64 armhf armel i386 ppc64el s390x riscv64 mips64el mipsel)" >&2; exit 2; }
for arch in "$@"; do
    triple=$(triple_of "$arch") || { echo "cross.sh: no triple known for '$arch'" >&2; exit 2; }
    command -v "$triple-g++" >/dev/null ||
        { echo "cross.sh: $triple-g++ is needed (Debian: g++-$triple, qemu-user, googletest)" >&2; exit 1; }
    build=$root/build/cross-$arch
    log=$build.log
    mkdir -p "$build"
    if ! { cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/cross.cmake" -DLOWER_TRIPLE="$triple" \
        -DCMAKE_BUILD_TYPE=Release -DLOWER_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
        cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "cross $arch: FAILED to build (whole log: $log)" >&2
        exit 1
    fi
    qemu=$(sed -n 's/^LOWER_QEMU:FILEPATH=//p' "$build/CMakeCache.txt")
    for model in default $(models_of "$arch"); do
        # qemu-user takes the model from the environment, which the end-to-end tests hand on to lower.
        if ! if [[ $model == default ]]; then
            env -u QEMU_CPU ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 300
        else
            QEMU_CPU=$model ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 300
        fi >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            echo "cross $arch: FAILED on the $model processor (whole log: $log)" >&2
            exit 1
        fi
        # A skip shows here with the reason the test gave, not only in the log.
        skips=$(awk '/: Skipped$/ { getline why; sub(/^skipped: /, "", why) } /^\[  SKIPPED \] [^ ]+ \(/ { printf "%s%s (%s)", sep, $4, why; sep = "; " }' \
            "$build/Testing/Temporary/LastTest.log")
        echo "cross $arch ($triple, under $qemu, $model processor): $(grep -E '^[0-9]+% tests passed' "$log")${skips:+; skipped: $skips}"
    done
done
