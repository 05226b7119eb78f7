#!/usr/bin/env bash
# get_network_stats against `ip -s link show`, in network and mount namespaces of the benchmark's
# own with a veth test host (the machine's network is never touched).
set -euo pipefail
BUILD_DIR=${1:-build}
"$BUILD_DIR/bench/network_bench" "$BUILD_DIR/tavrinholm-invoke" "${EXTRA_INTERFACES:-64}" "${ROUNDS:-15}"
