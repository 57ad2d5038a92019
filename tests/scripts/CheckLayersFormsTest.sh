#!/usr/bin/env bash
# The layering check reads every include form in every folder: a back-edge planted in each folder as
# "dir/x.h", <dir/x.h>, with blanks around the '#', and as a relative "../dir/x.h" (also from a
# subfolder) is caught, naming file, line and rule; allowed edges of each form stay quiet; and a README
# whose chain of layers differs from the check's fails it.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each folder with a layer it may not see.
declare -A forbidden=(
    [platform]=services [include/ztsuite]=platform [services]=reports [reports]=values [values]=nodes
    [nodes]=calls [calls]=display [display]=calls [engine]=document [document]=console [host]=values
    [worker]=engine [hosting]=console [console]=runner [runner]=bench [bench]=tests/calls [examples]=services
)
expected=()
for dir in "${!forbidden[@]}"; do
    bad=${forbidden[$dir]}
    up=..
    [ "$dir" = include/ztsuite ] && up=../..
    mkdir -p "$tmp/$dir/sub"
    printf '#include "%s/Planted.h"\n#include <%s/Planted.h>\n  #  include "%s/Planted.h"\n#include "%s/%s/Planted.h"\n' \
        "$bad" "$bad" "$bad" "$up" "$bad" >"$tmp/$dir/Planted.cpp"
    printf '#include <vector>\n#include "%s/../%s/Planted.h"\n' "$up" "$bad" >"$tmp/$dir/sub/Deep.h"
    for line in 1 2 3 4; do
        expected+=("$dir/Planted.cpp:$line: $dir/ may not include $bad/")
    done
    expected+=("$dir/sub/Deep.h:2: $dir/ may not include $bad/")
done
# Allowed edges, one of each form, and headers that are not ours.
mkdir -p "$tmp/tests/support"
printf '#include "tests/support/TempFolder.h"\n#include <runner/SuiteHost.h>\n#include "../worker/x.h"\n' >"$tmp/bench/Fine.cpp"
printf '#include <console/Console.h>\n#include "calls/WorkerMain.h"\n#include <sys/mman.h>\n#include <gtest/gtest.h>\n' >"$tmp/runner/Fine.cpp"
printf '#include "../calls/CallWorker.h"\n#include <display/DocOutput.h>\n#include "ztsuite/ztsuite.h"\n' >"$tmp/engine/Fine.h"
printf '#include "sub/Near.h"\n#include "Fine.h"\n' >"$tmp/engine/Near.cpp"
mkdir -p "$tmp/engine/sub"
printf '#include "../Fine.h"\n' >"$tmp/engine/sub/Near.h"

if bash "$check" "$tmp" 2>"$tmp/report"; then
    echo "FAIL: planted back-edges were not caught"
    exit 1
fi
for line in "${expected[@]}"; do
    grep -qF "$line" "$tmp/report" || { echo "FAIL: missing \"$line\" in:"; cat "$tmp/report"; exit 1; }
done
if grep -q 'Fine\|Near' "$tmp/report"; then
    echo "FAIL: an allowed include was reported:"
    cat "$tmp/report"
    exit 1
fi

# The README names the chain of layers; one that names another order fails the check.
readme=$(mktemp -d)
trap 'rm -rf "$tmp" "$readme"' EXIT
printf 'Layers only point down: `platform` < `services` < `values` < `reports` < `nodes` < `calls` and\n`display` < `engine` < `document` < `hosting` < `console` < `runner` < `bench`; the rest.\n' >"$readme/README.md"
if bash "$check" "$readme" 2>"$readme/report"; then
    echo "FAIL: a README with the layers in another order passed"
    exit 1
fi
grep -qF 'README.md: its layers (platform services values reports' "$readme/report" ||
    { echo "FAIL: the README's disagreement was not named:"; cat "$readme/report"; exit 1; }
sed -i 's/`values` < `reports`/`reports` < `values`/' "$readme/README.md"
bash "$check" "$readme" || { echo "FAIL: a README with the check's own chain failed"; exit 1; }
echo "layering check: every include form caught in every folder, allowed ones quiet, the README's chain held"
