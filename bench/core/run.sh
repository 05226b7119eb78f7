#!/usr/bin/env bash
# The result writer against nlohmann::json::dump, and get_settings dispatch; medians of 10 runs.
set -euo pipefail
BUILD_DIR=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BUILD_DIR/bench/core_bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours, peer = runs["write_items_ours"], runs["write_items_nlohmann"]
print(f"writer: {ours['bytes_per_second'] / 1e6:.0f} MB/s, nlohmann dump {peer['bytes_per_second'] / 1e6:.0f} MB/s, "
      f"ratio {ours['bytes_per_second'] / peer['bytes_per_second']:.2f}x")
d = runs["dispatch_get_settings"]
r = runs["run_get_settings_row"]
print(f"get_settings: through the dispatcher's quick lane median {d['real_time']:.2f} {d['time_unit']}, "
      f"its row alone (parse, decode, run, write) {r['real_time']:.2f} {r['time_unit']}")
PY
