#!/usr/bin/env bash
# The README's two commands as a newcomer runs them on a new machine: in a fresh Debian 12 root
# (debootstrap's minbase and nothing else), as root, with /proc and /dev mounted and this checkout's
# files copied in (no build folders, nothing from beside the checkout). The commands install what they
# need from scripts/packages.txt there, as they would on that machine.
#
#   scripts/fresh-debian.sh                 scripts/example.sh, then scripts/test.sh whole
#   scripts/fresh-debian.sh --plain         scripts/example.sh, then scripts/test.sh --plain (CI)
#
# Needs root, and debootstrap, which it installs (scripts/packages.txt). The base root is made once per
# machine and kept in ZTSUITE_FRESH_CACHE (default /var/cache/ztsuite), with the packages the commands
# download (an apt archive of its own, apart from the machine's, whose apt-get it must not lock out), so
# that a later run downloads nothing. ZTSUITE_DEBIAN_MIRROR names the mirror (default: this machine's first Debian
# source); ZTSUITE_JOBS goes to the commands. The whole output is in build/fresh-debian.log; the root is
# removed at the end.
set -euo pipefail
script=$(realpath "$0")
repo=$(dirname "$(dirname "$script")")
cd "$repo"

plain=false
for a in "$@"; do
    case "$a" in
        --plain) plain=true ;;
        *) sed -n '2,14p' "$script" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian.sh: needs root (debootstrap, chroot and mounts)" >&2
    exit 2
fi
source scripts/prerequisites.sh
ztsuite_need fresh

cache=${ZTSUITE_FRESH_CACHE:-/var/cache/ztsuite}
mode=$($plain && echo plain || echo whole)
mkdir -p "$cache" build
log=$repo/build/fresh-debian.log
: >"$log"

mirror=${ZTSUITE_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -v -- '-security' | head -1 || true)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 !~ /-security/ { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "fresh-debian.sh: no Debian mirror found; set ZTSUITE_DEBIAN_MIRROR" >&2; exit 2; }

# The base root, made once: two runs at once wait for the one that makes it.
base=$cache/debian12-minbase
(
    flock 9
    if [ ! -e "$base/.complete" ]; then
        echo "== debootstrap --variant=minbase bookworm (once per machine, into $base)"
        rm -rf "$base"
        debootstrap --variant=minbase bookworm "$base" "$mirror" >>"$log" 2>&1 ||
            { echo "debootstrap failed; see $log" >&2; tail -20 "$log" >&2; exit 1; }
        touch "$base/.complete"
    fi
) 9>"$cache/debian12-minbase.lock"

work=$(mktemp -d /var/tmp/ztsuite-fresh.XXXXXX)
root=$work/root
cleanup() {
    # The mounts live in the namespace of the run below and end with it; never remove through one.
    if grep -q " $work/" /proc/self/mounts; then
        echo "fresh-debian.sh: $work still has mounts; left in place" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
cp -a "$base" "$root"
rm -f "$root/.complete"
# What every installed Debian has and debootstrap leaves out; and no service starts inside the root.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# The checkout as a clone has it: tracked and new files, without what .gitignore leaves out.
mkdir -p "$root/root/ztsuite"
git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null |
    tar -xf - -C "$root/root/ztsuite"

jobs=${ZTSUITE_JOBS:-$(nproc)}
test_args=()
$plain && test_args=(--plain)
step() {
    local what=$1 command=${2:-$1} start status
    start=$(date +%s)
    echo "== fresh Debian 12 root: $what"
    echo "== fresh Debian 12 root: $what" >>"$log"
    set +e
    # In its own mount and process namespaces: the mounts, and any process left behind, end with it.
    # This bash stays the namespace's first process (its init), as init is on a machine: the commands
    # run as its children, never as process 1.
    unshare --mount --pid --fork bash -c '
        set -e
        root=$1 jobs=$2 command=$3 archives=$4
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb ZTSUITE_JOBS="$jobs" /bin/bash -c "cd /root/ztsuite && $command"
    ' _ "$root" "$jobs" "$command" "$cache/apt-archives" 2>&1 | tee -a "$log" | grep --line-buffered '^== '
    status=${PIPESTATUS[0]}
    set -e
    local seconds=$(($(date +%s) - start))
    if [ "$status" -ne 0 ]; then
        echo "== fresh Debian 12 root: $what FAILED (status $status) after $seconds s; its last lines:"
        grep -v '^== ' "$log" | tail -40
        echo "(the whole output: $log)"
        exit 1
    fi
    echo "== fresh Debian 12 root: $what passed in $seconds s; its last lines:"
    tail -4 "$log" | sed 's/^/   | /'
}
mkdir -p "$root/var/cache/apt/archives" "$cache/apt-archives/partial"
step "scripts/example.sh"
# The README's install command after the quick start, into a prefix of the newcomer's own, and the
# program run from there.
install=$(grep -o '`cmake --install [^`]*`' README.md | head -1 | tr -d '`')
[ -n "$install" ] || { echo "fresh-debian.sh: README.md shows no cmake --install command" >&2; exit 1; }
step "$install" "${install//PREFIX/\$HOME/prefix} && \$HOME/prefix/bin/ztsuite --version &&
    test -f \$HOME/prefix/share/man/man1/ztsuite.1 && echo 'installed: ztsuite and its man page'"
step "scripts/test.sh${test_args[*]:+ ${test_args[*]}}"
echo "== fresh Debian 12 root: the README's commands passed ($mode; the whole output in $log)"
