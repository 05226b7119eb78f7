#!/usr/bin/env bash
# Temporary-file scan against find, browser-cache scan against du, warm and (as root) cold cache.
set -euo pipefail
BUILD_DIR=${1:-build}
"$BUILD_DIR/bench/cleaner_bench" "$BUILD_DIR/tavrinholm-invoke" "${ROUNDS:-11}" "${COLD:-1}"
