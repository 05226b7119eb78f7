#!/usr/bin/env bash
# Runs every benchmark folder's run.sh against the given build folder and prints its table.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
for script in bench/*/run.sh; do
  echo "== ${script%/run.sh}"
  bash "$script" "$BUILD_DIR"
done
