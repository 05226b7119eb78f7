#!/usr/bin/env bash
# Deleting scanned files on tmpfs: delete_duplicates against rm -f, clean_items against
# find -delete. ROUNDS (default 5) measured rounds after one warm-up round each. Runs under
# /var/tmp/brisvane-bench.lock, so no two benchmarks overlap.
set -euo pipefail
BUILD_DIR=$(realpath "${1:-build}")
exec flock /var/tmp/brisvane-bench.lock "$BUILD_DIR/bench/deletion_bench" "$BUILD_DIR/tavrinholm-invoke" "${ROUNDS:-5}"
