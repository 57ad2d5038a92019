#!/usr/bin/env bash
# Fails when a source file includes a folder its layer may not see. The layers only point down:
#   platform < services < reports < values < nodes < calls, display < engine < document, host < console < runner
# calls and display sit side by side over the nodes (neither sees the other), host over the services
# alone; the public headers under include/ztsuite see only each other. The logs never see the reports:
# the reports install their writer in services/RunLogReports. A report reaches the views through
# services/RunReporter, never by a lower layer including display/ or engine/.
# Usage: scripts/check_layers.sh [source root]   (default: this repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

declare -A allowed=(
    [platform]="platform"
    [services]="platform services ztsuite"
    [reports]="platform services reports ztsuite"
    [values]="platform services reports values ztsuite"
    [nodes]="platform services reports values nodes ztsuite"
    [calls]="platform services reports values nodes calls ztsuite"
    [display]="platform services reports values nodes display ztsuite"
    [engine]="platform services reports values nodes calls display engine ztsuite"
    [document]="platform services reports values nodes calls display engine document ztsuite"
    [host]="platform services host ztsuite"
    [console]="platform services reports values nodes calls display engine document host console ztsuite"
    [include/ztsuite]="ztsuite"
)

status=0
for layer in "${!allowed[@]}"; do
    dir=$root/$layer
    [ -d "$dir" ] || continue
    while IFS=: read -r file line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
        case " ${allowed[$layer]} " in
        *" $target "*) ;;
        *)
            echo "${file#"$root"/}:$line: $layer/ may not include $target/ ($text)" >&2
            status=1
            ;;
        esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' --include='*.h' --include='*.cpp' \
        --include='*.inc' "$dir" || true)
done
if [ "$status" -ne 0 ]; then
    echo "check_layers: includes against the layering above" >&2
fi
exit "$status"
