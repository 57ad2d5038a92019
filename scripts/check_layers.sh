#!/usr/bin/env bash
# Fails when a source file includes a folder its layer may not see. The layers only point down; each
# stands on the layers named beside it below and sees everything they see:
#   platform < services < reports < values < nodes < calls, display < engine < document < hosting < console < runner < bench
# calls and display sit side by side over the nodes (neither sees the other); host stands on the
# services alone and under hosting (the suite as every host loads it); results (the results database)
# on the reports, under runner; worker (the worker program) on calls; the public headers of
# include/ztsuite see only each other and every layer above platform sees them; examples see only them.
# The logs never see the reports: the reports install their writer in services/RunLogReports. A
# report reaches the views through services/RunReporter, never by a lower layer including display/ or
# engine/. Every form of include is read: "dir/x.h", <dir/x.h>, and a relative "../dir/x.h".
# The README's chain of layers (its sentence "Layers only point down: ...", up to the first ';') must
# name the chain above, in order.
# Usage: scripts/check_layers.sh [source root]   (default: this repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
root=${root%/}

# The folder of each layer, and the layers it stands on.
declare -A folder=(
    [platform]=platform [ztsuite]=include/ztsuite [services]=services [reports]=reports [values]=values
    [nodes]=nodes [calls]=calls [display]=display [engine]=engine [document]=document [host]=host
    [worker]=worker [results]=results
    [hosting]=hosting [console]=console [runner]=runner [bench]=bench [examples]=examples
)
declare -A below=(
    [platform]="" [ztsuite]="" [services]="platform ztsuite" [reports]="services" [values]="reports"
    [nodes]="values" [calls]="nodes" [display]="nodes" [engine]="calls display" [document]="engine"
    [host]="services" [results]="reports" [worker]="calls"
    [hosting]="document host" [console]="hosting" [runner]="console worker results"
    [bench]="runner tests/support" [examples]="ztsuite"
)
chain=(platform services reports values nodes calls display engine document hosting console runner bench)

# What a layer sees: itself and, through the layers it stands on, everything below.
declare -A allowed=()
sees() {
    local layer=$1 under
    [[ " ${allowed[$2]:-} " == *" $layer "* ]] && return
    allowed[$2]+=" $layer"
    for under in ${below[$layer]:-}; do
        sees "$under" "$2"
    done
}
for layer in "${!folder[@]}"; do
    sees "$layer" "$layer"
done

status=0
fail() {
    echo "$1" >&2
    status=1
}

# The layer an include names: the first folder of its path (tests/ and include/ with the next one),
# with a relative path taken from the including file's folder; set in `target`, empty for what is not
# ours. (A variable rather than output: a subshell per include would make the check slow.)
target_of() {
    local file=$1 path=$2 quoted=$3 resolved=""
    target=""
    if [[ $path == ./* || $path == ../* ]] || { [ "$quoted" = 1 ] && [[ $path == */* ]] && [ -e "${file%/*}/$path" ]; }; then
        resolved=$(realpath -m "${file%/*}/$path")
        [[ $resolved == "$root"/* ]] || return 0
        path=${resolved#"$root"/}
    fi
    [[ $path == */* ]] || return 0
    local first=${path%%/*} rest=${path#*/}
    case $first in
    tests) target="tests/${rest%%/*}" ;;
    include) [ "${rest%%/*}" != ztsuite ] || target=ztsuite ;;
    *) [ -z "${folder[$first]:-}" ] || target=$first ;;
    esac
    return 0
}

for layer in "${!folder[@]}"; do
    dir=$root/${folder[$layer]}
    [ -d "$dir" ] || continue
    while IFS=: read -r file line text; do
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
        quoted=0
        [ "${BASH_REMATCH[1]}" = '"' ] && quoted=1
        target_of "$file" "${BASH_REMATCH[2]}" "$quoted"
        [ -n "$target" ] || continue
        case " ${allowed[$layer]} " in
        *" $target "*) ;;
        *) fail "${file#"$root"/}:$line: ${folder[$layer]}/ may not include $target/ ($text)" ;;
        esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' --include='*.h' --include='*.hpp' \
        --include='*.cpp' --include='*.cc' --include='*.c' --include='*.inc' "$dir" || true)
done

# The chain stands as it says: each layer sees the one before it.
for ((i = 1; i < ${#chain[@]}; ++i)); do
    case " ${allowed[${chain[i]}]} " in
    *" ${chain[i - 1]} "*) ;;
    *) [ "${chain[i - 1]}" = calls ] && [ "${chain[i]}" = display ] || fail "check_layers: ${chain[i]} does not stand on ${chain[i - 1]}" ;;
    esac
done
if [ -f "$root/README.md" ]; then
    sentence=$(tr '\n' ' ' <"$root/README.md" | grep -oE 'Layers only point down:[^;]*' | head -n 1 || true)
    named=$(grep -oE '`[a-z/]+`' <<<"$sentence" | tr -d '`' | tr '\n' ' ' || true)
    if [ "${named% }" != "${chain[*]}" ]; then
        fail "README.md: its layers (${named% }) are not the chain of scripts/check_layers.sh (${chain[*]})"
    fi
fi

if [ "$status" -ne 0 ]; then
    echo "check_layers: includes against the layering above" >&2
fi
exit "$status"
