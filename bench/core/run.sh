#!/usr/bin/env bash
# The result writer against nlohmann::json::dump, get_settings dispatch (medians of 10 runs), and
# the decoding of 1,000,000 argument keys against nlohmann::json::parse (medians of 5).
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
mbs = lambda name: runs[name]["bytes_per_second"] / 1e6
ours, reused, dump, built = (mbs(n) for n in ("write_items_ours", "write_items_ours_reused", "write_items_nlohmann",
                                              "build_and_dump_items_nlohmann"))
print(f"100,000 scan items: writer {ours:.0f} MB/s into a fresh string ({reused:.0f} MB/s into a reused one); "
      f"nlohmann dump {dump:.0f} MB/s, build + dump {built:.0f} MB/s")
print(f"  ratios: fresh {ours / dump:.2f}x dump, {ours / built:.2f}x build + dump; reused {reused / dump:.2f}x dump")
d = runs["dispatch_get_settings"]
r = runs["run_get_settings_row"]
print(f"get_settings: through the dispatcher's quick lane median {d['real_time']:.2f} {d['time_unit']}, "
      f"its row alone (parse, decode, run, write) {r['real_time']:.2f} {r['time_unit']}")
a = runs["decode_args_many_keys"]
p = runs["parse_many_keys_nlohmann"]
print(f"arguments of 1,000,000 keys: decoding {a['real_time']:.0f} {a['time_unit']}, "
      f"nlohmann::json::parse {p['real_time']:.0f} {p['time_unit']}: {a['real_time'] / p['real_time']:.2f}x the parse")
PY
