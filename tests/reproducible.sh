#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package from two fresh clones of HEAD, built apart, under umask 077 and 022 and a second apart on the clock:
# both lintian-clean, and the same byte for byte.
# Usage: tests/reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for mask in 077 022; do
    echo "reproducible.sh: building the package from a fresh clone under umask $mask"
    if ! (umask "$mask" && git clone -q "$PWD" "$stage/umask$mask" && cd "$stage/umask$mask" &&
        env -u SOURCE_DATE_EPOCH cmake --workflow --preset release &&
        cd build/release && env -u SOURCE_DATE_EPOCH cpack -G DEB) >"$stage/build.log" 2>&1; then
        cat "$stage/build.log" >&2
        echo "reproducible.sh: the build under umask $mask failed" >&2
        exit 1
    fi
    lintian --allow-root --pedantic --fail-on error,warning "$stage/umask$mask"/build/release/*.deb
    # The second build starts in another second of the clock, so that equal packages show that no time in them is
    # the clock's.
    sleep 2
done
cmp "$stage"/umask077/build/release/*.deb "$stage"/umask022/build/release/*.deb ||
    { echo "reproducible.sh: two builds of one commit gave different packages" >&2; exit 1; }
echo "both builds gave $(sha256sum "$stage"/umask077/build/release/*.deb | cut -c1-16)…, byte for byte, lintian-clean"
