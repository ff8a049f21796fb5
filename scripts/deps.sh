# Sourced by run.sh and test.sh: makes sure the Debian packages the build needs are there.
# As root it installs what is missing; otherwise it lists what to install and stops.

TW_PACKAGES=(cmake ninja-build g++ pkg-config clang-format qt6-base-dev libgtest-dev libgmock-dev
             libbenchmark-dev clang xvfb xauth)

tw_ensure_packages() {
    local missing=() pkg
    for pkg in "${TW_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    if [[ $(id -u) -ne 0 ]]; then
        echo "These Debian packages are missing: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
