# Sourced by the README's commands. ztsuite_need PACKAGE...: on Debian, installs the packages that are
# missing with apt-get when run as root (as CI runs), and otherwise prints the one line that installs
# them and stops. Elsewhere it does nothing: the build then names what it cannot find.
ztsuite_need() {
    command -v dpkg-query >/dev/null 2>&1 || return 0
    local missing=() p
    for p in "$@"; do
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

# What every build needs (the console serves its page with cpp-httplib and nlohmann-json); the tests
# add GoogleTest.
ztsuite_build_packages=(cmake g++ make pkg-config libxml2-dev libcpp-httplib-dev nlohmann-json3-dev)
