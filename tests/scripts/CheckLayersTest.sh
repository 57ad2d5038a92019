#!/usr/bin/env bash
# The layering check passes on the repository and fails, naming file, line and rule, on planted back-edges.
set -euo pipefail
check=$1
repo=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bash "$check" "$repo" || { echo "FAIL: the repository itself breaks the layering"; exit 1; }

mkdir -p "$tmp/values" "$tmp/display" "$tmp/services" "$tmp/calls" "$tmp/engine"
printf '#include "services/AppState.h"\n#include "display/DocOutput.h"\n' >"$tmp/values/Planted.cpp"
printf '#include "engine/CallTree.h"\n' >"$tmp/display/Planted.h"
printf '  #  include "values/VariableList.h"\n' >"$tmp/services/Planted.cpp"
printf '#include "display/MainWinState.h"\n' >"$tmp/calls/Planted.cpp"
# Allowed edges stay quiet.
printf '#include "display/DocOutput.h"\n#include "calls/DLLWrapper.h"\n#include <vector>\n' >"$tmp/engine/Fine.cpp"

if bash "$check" "$tmp" 2>"$tmp/report"; then
    echo "FAIL: planted back-edges were not caught"
    exit 1
fi
for expected in \
    'values/Planted.cpp:2: values/ may not include display/' \
    'display/Planted.h:1: display/ may not include engine/' \
    'services/Planted.cpp:1: services/ may not include values/' \
    'calls/Planted.cpp:1: calls/ may not include display/'; do
    grep -qF "$expected" "$tmp/report" || { echo "FAIL: missing \"$expected\" in:"; cat "$tmp/report"; exit 1; }
done
if grep -q 'engine/Fine.cpp\|AppState' "$tmp/report"; then
    echo "FAIL: an allowed include was reported:"
    cat "$tmp/report"
    exit 1
fi
echo "layering check: passes on the repository, catches every planted back-edge"
