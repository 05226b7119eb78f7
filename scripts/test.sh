#!/usr/bin/env bash
# Builds and runs every test suite inside a network namespace of its own, so nothing a test
# probes can leave this machine. In CI (CI=true) warnings are errors and the unit and
# integration tests run a second time under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}

if [ -z "${BRISVANE_IN_NETNS:-}" ]; then
  # Root gets a plain network namespace (so tests can still drop to other users);
  # anyone else a user namespace with one.
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare --net); else ns=(unshare --map-root-user --net); fi
  exec "${ns[@]}" env BRISVANE_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up 2>/dev/null || true

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

cmake -S . -B "$BUILD_DIR" -G Ninja -DBRISVANE_WERROR=$werror
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

if [ "${CI:-}" = "true" ] || [ -n "${BRISVANE_SANITIZE:-}" ]; then
  cmake -S . -B build-asan -G Ninja -DBRISVANE_WERROR=$werror -DBRISVANE_SANITIZE=ON -DBRISVANE_GUI=OFF
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L 'unit|integration'
fi

if [ -f frontend/package.json ]; then
  (cd frontend && npx vitest run)
fi
