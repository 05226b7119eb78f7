#!/usr/bin/env bash
# Deleting scanned files: delete_duplicates against rm -f (copies in one folder, a folder per
# copy), clean_items against find -delete (temporary files), each on tmpfs, on ext4 in a loop
# image and on the build folder's file system; the image and the disk cells' files go in a
# scratch folder below the build folder, removed at the end. ROUNDS (default 5) measured rounds
# after one warm-up round per cell. Runs under /var/tmp/brisvane-bench.lock, so no two benchmarks
# overlap. Restrict the cores with taskset, e.g. `taskset -c 0,1 bash bench/deletion/run.sh build`.
set -euo pipefail
BUILD_DIR=$(realpath "${1:-build}")
exec flock /var/tmp/brisvane-bench.lock "$BUILD_DIR/bench/deletion_bench" "$BUILD_DIR/tavrinholm-invoke" "${ROUNDS:-5}" \
  "$BUILD_DIR"
