#!/usr/bin/env bash
# Process list and system statistics against ps, in a PID namespace of the benchmark's own.
set -euo pipefail
BUILD_DIR=${1:-build}
# LONG_NAMES=1: sleepers whose names the kernel cuts short (see monitor_bench.cpp).
"$BUILD_DIR/bench/monitor_bench" "$BUILD_DIR/tavrinholm-invoke" "${EXTRA_PROCESSES:-1000}" "${ROUNDS:-15}"
