# Sourced by the README's commands and by .ci/run. The packages they need are listed, one a line, in
# scripts/packages.txt beside this file, each with the commands that need it.
#
# ztsuite_packages GROUP...: the packages of those groups (build, test, browser, ci), one a line.
# ztsuite_need GROUP...: on Debian, installs those groups' packages that are missing with apt-get when
# run as root (as CI runs), and otherwise prints the one line that installs them and stops. Elsewhere it
# does nothing: the build then names what it cannot find.
ztsuite_package_list=$(dirname "${BASH_SOURCE[0]}")/packages.txt

ztsuite_packages() {
    local groups=" $* "
    local name group _
    while read -r name group _; do
        case "$name" in '' | '#'*) continue ;; esac
        if [ -z "$group" ]; then
            echo "$ztsuite_package_list: '$name' names no group" >&2
            return 1
        fi
        case "$groups" in *" $group "*) echo "$name" ;; esac
    done <"$ztsuite_package_list"
}

ztsuite_need() {
    command -v dpkg-query >/dev/null 2>&1 || return 0
    local wanted missing=() p
    wanted=$(ztsuite_packages "$@") || exit 1
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "== installing ${missing[*]}"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "$(basename "$0") needs Debian packages that are not installed: ${missing[*]}" >&2
        echo "Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
}
