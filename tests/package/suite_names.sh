#!/usr/bin/env bash
# ztsuite_add_suite's file names, with the installed package:  suite_names.sh PREFIX WORK PROJECT [FLAGS]
# A suite named as its test passes on every ctest run (its report lands beside its logs, not on the
# suite's copy), and two suite files of one name in one folder are refused when configuring.
set -euo pipefail
prefix=$1 work=$2 project=$3 flags=${4:-}
rm -rf "$work"
common=(-DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLES="$prefix/share/ztsuite/examples" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_MODULE_LINKER_FLAGS=$flags")

cmake -S "$project" -B "$work/ok" "${common[@]}" >/dev/null
cmake --build "$work/ok" -j2 >/dev/null
for round in 1 2; do
    echo "== ctest, round $round"
    ctest --test-dir "$work/ok" --output-on-failure
    cmp "$work/ok/gauge.xml" "$work/ok/suites/a/gauge.xml" ||
        { echo "round $round left the suite's copy changed"; exit 1; }
    for t in gauge gauge_validation; do
        grep -q "<testsuites" "$work/ok/$t-logs/junit.xml" || { echo "no JUnit report of $t"; exit 1; }
    done
done

echo "== two gauge.xml in one folder"
if out=$(cmake -S "$project" -B "$work/collide" "${common[@]}" -DCOLLIDE=ON 2>&1); then
    echo "configured although two suites' copies are one file:"; echo "$out"; exit 1
fi
flat=$(tr '\n' ' ' <<<"$out" | tr -s ' ')
grep -q "ztsuite_add_suite(gauge_b .*would replace the copy of .*suites/a/gauge.xml that the test gauge runs" <<<"$flat" ||
    { echo "the refusal does not name both suites:"; echo "$out"; exit 1; }
echo "refused: $(grep -o 'ztsuite_add_suite(gauge_b[^;]*' <<<"$flat")"
