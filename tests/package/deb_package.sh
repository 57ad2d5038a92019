#!/usr/bin/env bash
# Builds the Debian package of a build folder, checks its Depends against what the README says, unpacks
# it into a temporary root and runs the example with the ztsuite and the library from that root; and
# checks that cpack refuses to build a package when dpkg-shlibdeps is missing:
#   deb_package.sh BUILD_DIR WORK README
set -euo pipefail
build=$1 work=$2 readme=$3
rm -rf "$work"
mkdir -p "$work"

# Without dpkg-shlibdeps (hidden by a bind mount in a namespace of our own) cpack must refuse, not
# build a package that depends on nothing.
# (as root a mount namespace alone, which also works inside a chroot, where user namespaces do not)
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
if "${namespace[@]}" true 2>/dev/null; then
    set +e
    refused=$("${namespace[@]}" bash -c \
        'mount --bind /dev/null "$(command -v dpkg-shlibdeps)" &&
         cpack -G DEB --config "$1/CPackConfig.cmake" -B "$2/refused"' _ "$build" "$work" 2>&1)
    status=$?
    set -e
    if [ $status -eq 0 ] || ls "$work"/refused/*.deb >/dev/null 2>&1; then
        echo "cpack built a package without dpkg-shlibdeps:"; echo "$refused"; exit 1
    fi
    grep -q "needs dpkg-shlibdeps .*apt-get install dpkg-dev" <<<"$(tr '\n' ' ' <<<"$refused" | tr -s ' ')" ||
        { echo "cpack's refusal does not say what to install:"; echo "$refused"; exit 1; }
    echo "without dpkg-shlibdeps: refused, naming dpkg-dev"
else
    echo "without dpkg-shlibdeps: not tried (no user and mount namespaces here)"
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
deb=$(ls "$work"/pkg/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
# The README's paragraph on the package names each package it depends on in backquotes.
said=$(awk '/^A Debian package:/ { on = 1 } on && /^$/ { exit } on' "$readme" | tr '\n' ' ' |
    grep -o '`lib[^`]*`' | tr -d '`' | sort -u | tr '\n' ' ')
real=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | sort -u | tr '\n' ' ')
if [ "$said" != "$real" ]; then
    echo "the README says the package depends on: $said"
    echo "its Depends name:                        $real"
    exit 1
fi
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
libdir=$(dirname "$(find "$root" -name 'libztsuite.so.*' -type f | head -1)")
g++ -std=c++20 -shared -fPIC -o "$work/libpsu_tests.so" "$root/share/ztsuite/examples/power-supply/PsuTests.cpp" \
    -I"$root/include" -L"$libdir" -lztsuite -Wl,--no-undefined
cp "$root/share/ztsuite/examples/power-supply/power-supply.xml" "$work/"
test -f "$root/share/man/man1/ztsuite.1"
test -f "$root/share/ztsuite/ZTTestSuiteSchema.xsd"
# The schema is found from the library's own place in the root; nothing points at the build tree.
env -u ZTSUITE_SCHEMA_DIR "$root/bin/ztsuite" run "$work/power-supply.xml" --logs "$work/logs" --color never \
    --ini "$root/share/ztsuite/examples/power-supply/bench.ini" >"$work/run.txt"
tail -3 "$work/run.txt"
# The example's measurements take their limits from its INI file.
grep -q 'Measure the output \[channel=1\] (channel=1, measured=&3300)  vout=3.305 V \[3.25, 3.35\]' "$work/run.txt" ||
    { echo "the example measured without its INI file's limits:"; cat "$work/run.txt"; exit 1; }
