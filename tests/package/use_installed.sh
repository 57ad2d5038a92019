#!/usr/bin/env bash
# Uses an installed ztsuite as a project outside the build tree would:
#   use_installed.sh PREFIX WORK PKGCONFIG_PROJECT [FLAGS]
# the installed examples through find_package(ztsuite CONFIG) and the package's CMake helpers, and a
# project of its own through pkg-config; both build a C and a C++ test library and run their suites
# with ctest. FLAGS (the build's sanitizer flags, if any) go to the compilers and linkers.
set -euo pipefail
prefix=$1 work=$2 pcproject=$3 flags=${4:-}
rm -rf "$work"
mkdir -p "$work"
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
        "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_MODULE_LINKER_FLAGS=$flags")

echo "== find_package: the installed examples"
cmake -S "$prefix/share/ztsuite/examples" -B "$work/config" -DCMAKE_PREFIX_PATH="$prefix" "${common[@]}" >/dev/null
cmake --build "$work/config" -j2 >/dev/null
ctest --test-dir "$work/config" --output-on-failure
for t in power_supply thermal_chamber; do
    ls "$work/config/$t-logs"/*/report.xml >/dev/null
done

echo "== pkg-config"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$pcproject" -B "$work/pkgconfig" \
    -DEXAMPLES="$prefix/share/ztsuite/examples" "${common[@]}" >/dev/null
cmake --build "$work/pkgconfig" -j2 >/dev/null
ctest --test-dir "$work/pkgconfig" --output-on-failure

# What the public headers offer must be in the public node: a program or test library built from them
# alone binds nothing under the private one.
# (The table is read whole first: grep -q would stop reading it, and pipefail would count that.)
for f in "$work"/config/*.so "$work"/pkgconfig/*.so "$work/pkgconfig/host"; do
    symbols=$(objdump -T "$f")
    if grep -q ZTSUITE_PRIVATE <<<"$symbols"; then
        echo "$f binds internals of libztsuite:"
        grep ZTSUITE_PRIVATE <<<"$symbols" | c++filt
        exit 1
    fi
    grep -q ZTSUITE_0 <<<"$symbols" || { echo "$f binds nothing of libztsuite's public node"; exit 1; }
done
echo "all built against the package, and bound to its public interface only"
