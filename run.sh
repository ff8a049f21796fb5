#!/usr/bin/env bash
# Builds the controller and starts it on the machine root ($TARNWICK_ROOT, else
# ~/.local/share/tarnwick). Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
tw_ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarnwick-controller

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display: running the controller under xvfb-run."
    exec xvfb-run -a build/controller/tarnwick-controller "$@"
fi
exec build/controller/tarnwick-controller "$@"
