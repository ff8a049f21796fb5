#!/usr/bin/env bash
# Builds the controller and the service, installs the product into the machine root
# ($TARNWICK_ROOT, else ~/.local/share/tarnwick) and starts the controller on it. Without a
# display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tw_ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarnwick-controller ftpdserv tarnwick-setup tarnwick-autostart
# Install the product into the machine root: "Program Path" names build/server/.
build/server/tarnwick-setup

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display: running the controller under xvfb-run."
    exec xvfb-run -a build/controller/tarnwick-controller "$@"
fi
exec build/controller/tarnwick-controller "$@"
