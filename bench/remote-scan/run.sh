#!/usr/bin/env bash
# Content scans through a FUSE mount whose every call answers after 2 ms (slowfs --delay all=2):
# this build's tavrinholm-invoke against that of commit 7237ea0, side by side and alternating in
# one run, with 1,001 equal files in one folder and 300 equal files each in a folder of its own.
# The earlier commit is taken from this repository (git archive) into a folder below the build
# folder and built there once (tavrinholm-invoke only, without the window), with this build's
# build type and sanitizer setting; a build already there is reused. ROUNDS (default 4) measured
# rounds after one warm-up round per layout. Needs root (or user namespaces) and /dev/fuse; the
# mounts live in namespaces of the benchmark's own. Runs under /var/tmp/brisvane-bench.lock, so
# no two benchmarks overlap. Restrict the cores with taskset, e.g.
# `taskset -c 2,3 bash bench/remote-scan/run.sh build`.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(realpath "${1:-build}")
PEER_COMMIT=7237ea0
LOCK=/var/tmp/brisvane-bench.lock

for program in "$BUILD_DIR/tavrinholm-invoke" "$BUILD_DIR/tests/slowfs" "$BUILD_DIR/bench/remote_scan_bench"; do
  [ -x "$program" ] || { echo "no $program: build the tavrinholm-invoke, slowfs and remote_scan_bench targets"; exit 1; }
done

# This build's settings, so that both programs are built alike.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt"; }
build_type=$(setting CMAKE_BUILD_TYPE)
sanitize=$(setting BRISVANE_SANITIZE)
peer_dir="$BUILD_DIR/bench/remote-scan-peer/$PEER_COMMIT-${build_type:-default}-sanitize-${sanitize:-OFF}"
peer_invoke="$peer_dir/build/tavrinholm-invoke"
if [ ! -x "$peer_invoke" ]; then
  echo "building $PEER_COMMIT's tavrinholm-invoke in $peer_dir ..."
  rm -rf "$peer_dir"
  mkdir -p "$peer_dir/source"
  git archive "$PEER_COMMIT" | tar -x -C "$peer_dir/source"
  # Built under the lock too, so that it never falls into another benchmark's runs.
  flock "$LOCK" bash -c '
    cmake -S "$1/source" -B "$1/build" -G Ninja -DBRISVANE_GUI=OFF ${2:+-DCMAKE_BUILD_TYPE=$2} \
      -DBRISVANE_SANITIZE="${3:-OFF}" >"$1/configure.log" 2>&1 &&
    cmake --build "$1/build" --target tavrinholm-invoke >"$1/build.log" 2>&1' \
    _ "$peer_dir" "$build_type" "$sanitize" ||
    { echo "building $PEER_COMMIT failed; see $peer_dir/configure.log and build.log"; exit 1; }
fi

exec flock "$LOCK" "$BUILD_DIR/bench/remote_scan_bench" "$BUILD_DIR/tavrinholm-invoke" "$peer_invoke" \
  "$BUILD_DIR/tests/slowfs" "${ROUNDS:-4}" "$PEER_COMMIT"
