#!/usr/bin/env bash
# Builds the Debian package of a build folder, unpacks it into a temporary root and runs the example
# with the ztsuite and the library from that root:  deb_package.sh BUILD_DIR WORK
set -euo pipefail
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null
deb=$(ls "$work"/pkg/*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
case "$depends" in *libxml2*) ;; *) echo "the package does not declare libxml2"; exit 1 ;; esac
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
libdir=$(dirname "$(find "$root" -name 'libztsuite.so.*' -type f | head -1)")
g++ -std=c++20 -shared -fPIC -o "$work/libpsu_tests.so" "$root/share/ztsuite/examples/power-supply/PsuTests.cpp" \
    -I"$root/include" -L"$libdir" -lztsuite -Wl,--no-undefined
cp "$root/share/ztsuite/examples/power-supply/power-supply.xml" "$work/"
test -f "$root/share/man/man1/ztsuite.1"
test -f "$root/share/ztsuite/ZTTestSuiteSchema.xsd"
# The schema is found from the library's own place in the root; nothing points at the build tree.
env -u ZTSUITE_SCHEMA_DIR "$root/bin/ztsuite" run "$work/power-supply.xml" --logs "$work/logs" --color never >"$work/run.txt"
tail -3 "$work/run.txt"
