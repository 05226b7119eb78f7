#!/usr/bin/env bash
# The window's start, memory and bridge figures (bench/shell/shell_bench.py), measured in
# network and PID namespaces of their own: the pages may probe the network.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(realpath "${1:-build}")
cmake --build "$BUILD_DIR" --target tavrinholm tavrinholm-bridge-bench tavrinholm-first-call-probe bare-webview >/dev/null
if [ "$(id -u)" -eq 0 ]; then ns=(unshare --net --pid --fork --mount-proc)
else ns=(unshare --map-root-user --net --pid --fork --mount-proc); fi
exec "${ns[@]}" bash -c 'ip link set lo up; exec /usr/bin/python3 bench/shell/shell_bench.py "$1"' _ "$BUILD_DIR"
