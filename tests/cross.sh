#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds lower and its tests for another architecture with Debian's cross compiler and runs them all, the
# end-to-end tests included, under qemu-user.
# Usage: tests/cross.sh ARCH...   (Debian's names: arm64 armhf i386 ppc64el s390x riscv64)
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
    *) return 1 ;;
    esac
}

(($# > 0)) || { echo "usage: tests/cross.sh ARCH... (arm64 armhf i386 ppc64el s390x riscv64)" >&2; exit 2; }
for arch in "$@"; do
    triple=$(triple_of "$arch") || { echo "cross.sh: no triple known for '$arch'" >&2; exit 2; }
    command -v "$triple-g++" >/dev/null ||
        { echo "cross.sh: $triple-g++ is needed (Debian: g++-$triple, qemu-user, googletest)" >&2; exit 1; }
    build=$root/build/cross-$arch
    log=$build.log
    mkdir -p "$build"
    if ! { cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/cross.cmake" -DLOWER_TRIPLE="$triple" \
        -DCMAKE_BUILD_TYPE=Release -DLOWER_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
        cmake --build "$build" -j "$jobs" &&
        ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error --timeout 300; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "cross $arch: FAILED (whole log: $log)" >&2
        exit 1
    fi
    echo "cross $arch ($triple, under $(sed -n 's/^LOWER_QEMU:FILEPATH=//p' "$build/CMakeCache.txt")): $(grep -E '^[0-9]+% tests passed' "$log")"
done
