#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI in a fresh minimal root of a Debian release: debootstrap builds it from the host's apt mirror, a clone of the
# committed HEAD goes to /work/lower in it, and .ci/run (or, with --run, COMMAND, by bash) runs there as root with
# CI=true and no standard input. The output goes to the terminal and to ROOT.log, deleted with the root unless
# --keep. Without --keep the root is a new directory under /var/tmp, deleted afterwards; with --keep DIR it is built
# at DIR (which must be empty or absent) and kept.
# Usage: tests/in-debian.sh RELEASE [--keep DIR] [--run COMMAND]   (as root; needs debootstrap, installed if missing)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "usage: tests/in-debian.sh RELEASE [--keep DIR] [--run COMMAND]   (RELEASE: bookworm, trixie, ...)" >&2
    exit 2
}
release=${1:-}
[[ -n $release && $release != -* ]] || usage
shift
keep=
command='bash .ci/run'
while (($# > 0)); do
    case $1 in
    --keep) [[ -n ${2:-} ]] || usage; keep=$2; shift 2 ;;
    --run) [[ -n ${2:-} ]] || usage; command=$2; shift 2 ;;
    *) usage ;;
    esac
done
((EUID == 0)) || { echo "in-debian.sh: debootstrap, mount and chroot need root" >&2; exit 1; }

# The host's main Debian archive and, if it has them, its security archive and the -updates suite.
sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
read -r mirror security updates < <(awk '
    /^deb[ \t]/ { sub(/\[[^]]*\][ \t]*/, ""); uri = $2; suites = $3 }
    /^URIs:/ { uri = $2 } /^Suites:/ { suites = $0 }
    uri != "" && suites != "" {
        if (uri ~ /security/ || suites ~ /-security/) { if (sec == "") sec = uri }
        else { if (main == "") main = uri; if (suites ~ /-updates/) upd = "yes" }
        uri = ""; suites = ""
    }
    /^$/ { uri = ""; suites = "" }
    END { print (main == "" ? "-" : main), (sec == "" ? "-" : sec), (upd == "" ? "-" : upd) }' <<<"$sources")
[[ $mirror != - ]] || { echo "in-debian.sh: no Debian archive found in the host's apt sources" >&2; exit 1; }
# Where the package lists are stale or absent, the install fails until they are fetched.
install_debootstrap() { DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap; }
command -v debootstrap >/dev/null || install_debootstrap || { apt-get update && install_debootstrap; }

if [[ -n $keep ]]; then
    [[ ! -e $keep || -z $(ls -A "$keep") ]] || { echo "in-debian.sh: $keep is not empty" >&2; exit 1; }
    mkdir -p "$keep"
    root=$(cd "$keep" && pwd)
else
    root=$(mktemp -d /var/tmp/in-debian-"$release".XXXXXX)
fi
chmod 755 "$root"
log=$root.log
# Processes still inside the root would keep its mounts busy: they go first, then every mount under it, whoever
# made it, deepest first; then, without --keep, the root itself. Nothing here may stop the rest.
inside() {
    local proc
    for proc in /proc/[0-9]*; do
        [[ $(readlink "$proc/root" 2>/dev/null) != "$root" ]] || echo "${proc#/proc/}"
    done
}
release_root() {
    local point pids
    # A command that shown started, which a signal interrupted, ends first.
    [[ -z ${running:-} ]] || { pkill -TERM -P "$running" 2>/dev/null || true; kill "$running" 2>/dev/null || true; }
    pids=$(inside)
    if [[ -n $pids ]]; then
        kill $pids 2>/dev/null || true
        sleep 2
        pids=$(inside)
        [[ -z $pids ]] || kill -9 $pids 2>/dev/null || true
    fi
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | tac |
        while read -r point; do umount "$point" 2>/dev/null || umount -l "$point" || true; done
    [[ -n $keep ]] || rm -rf --one-file-system "$root" "$log"
}
trap release_root EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# shown COMMAND...: its output to the terminal and the log; run apart and waited for, so that a signal is not held
# back until it ends.
shown() {
    local status=0
    ("$@" 2>&1 </dev/null | tee -a "$log") &
    running=$!
    wait "$running" || status=$?
    running=
    return "$status"
}

start=$SECONDS
echo "in-debian.sh: building a $release root at $root from the host's mirror${keep:+ (log: $log)}" | tee "$log"
shown debootstrap --variant=minbase "$release" "$root" "$mirror"
strap=$((SECONDS - start))
# A release's fixes, as a machine of it would have them, where the host's own sources have them too.
[[ $updates == - ]] || echo "deb $mirror $release-updates main" >>"$root/etc/apt/sources.list"
[[ $security == - ]] || echo "deb $security $release-security main" >>"$root/etc/apt/sources.list"
[[ ! -e /etc/resolv.conf ]] || cp -L /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-local "$repo" "$root/work/lower"

# AddressSanitizer reads /proc; gdb, qemu and the tests want the rest.
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

status=0
shown chroot "$root" env -i CI=true HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash -c "cd /work/lower && $command" || status=$?

total=$((SECONDS - start))
verdict=passed
((status == 0)) || verdict="FAILED (exit status $status)"
printf '\nin-debian.sh: %s on %s %s in %dm%02ds (debootstrap %dm%02ds)%s\n' "$command" "$release" "$verdict" \
    $((total / 60)) $((total % 60)) $((strap / 60)) $((strap % 60)) "${keep:+; log: $log; root kept at $root}" |
    tee -a "$log"
exit "$status"
