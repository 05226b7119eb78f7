#!/usr/bin/env bash
# analyze_disk against gdu (a parallel walker that does less: no categories, no largest files),
# with du -s and ncdu beside it, on the benchmark corpus and on /usr, warm and (as root) cold
# cache, all in one run; peak memory of ours and gdu's. Figures are shown as ratios to gdu.
#   bench/disk/run.sh [BUILD_DIR]
# BRISVANE_CORPUS names an existing corpus folder; without it the default corpus is generated
# under /var/tmp (once; later runs reuse it). ROUNDS (warm, 10) and COLD_ROUNDS (5; 0 leaves the
# cold runs out) set the repetitions. Runs hold /var/tmp/brisvane-bench.lock, so that two
# benchmarks never run at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(realpath "${1:-build}")
invoke="$BUILD_DIR/tavrinholm-invoke"
[ -x "$invoke" ] || { echo "no $invoke: build first" >&2; exit 1; }

# Peers from Debian's packages.
if ! command -v gdu >/dev/null || ! command -v ncdu >/dev/null || ! command -v hyperfine >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then echo "needs gdu, ncdu and hyperfine (apt-get install gdu ncdu hyperfine)" >&2; exit 1; fi
  apt-get install -y gdu ncdu hyperfine >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y gdu ncdu hyperfine >/dev/null; }
fi

corpus=${BRISVANE_CORPUS:-/var/tmp/brisvane-bench-corpus/default}
summary=""
if [ -z "${BRISVANE_CORPUS:-}" ]; then
  summary=/var/tmp/brisvane-bench-corpus/default-summary.json
  if [ ! -f "$summary" ]; then
    echo "generating the default corpus in $corpus ..."
    python3 "$here/../gen-corpus.py" "$corpus" --profile default --force --summary-json "$summary.part" >/dev/null
    mv "$summary.part" "$summary"
  fi
elif [ -f "$corpus-summary.json" ]; then
  summary="$corpus-summary.json"
fi

# The tool runs with a scratch home, never the real one.
scratch=$(mktemp -d /var/tmp/brisvane-bench-disk-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{config,data,cache,state,run}
chmod 700 "$scratch/run"
ours_env=(env -i PATH=/usr/bin:/bin HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
          XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run")
printf '#!/bin/sh\nsync; echo 3 > /proc/sys/vm/drop_caches\n' > "$scratch/drop-caches"
chmod +x "$scratch/drop-caches"

exec 9>/var/tmp/brisvane-bench.lock
flock 9

rounds=${ROUNDS:-10}
cold_rounds=${COLD_ROUNDS:-5}
[ "$(id -u)" -eq 0 ] || cold_rounds=0

for target in "$corpus" /usr; do
  ours="${ours_env[*]} $invoke analyze_disk '{\"targetPath\":\"$target\"}'"
  cmds=("$ours" "gdu -n -p -c $target" "du -s $target" "ncdu -0 -o /dev/null $target")
  hyperfine -N -w 2 -r "$rounds" --export-json "$scratch/warm.json" "${cmds[@]}" >/dev/null 2>"$scratch/log" ||
    { cat "$scratch/log" >&2; exit 1; }
  if [ "$cold_rounds" -gt 0 ]; then
    hyperfine -N -r "$cold_rounds" -p "$scratch/drop-caches" --export-json "$scratch/cold.json" "${cmds[@]}" \
      >/dev/null 2>"$scratch/log" || { cat "$scratch/log" >&2; exit 1; }
  else
    rm -f "$scratch/cold.json"
  fi
  "${ours_env[@]}" "$invoke" analyze_disk "{\"targetPath\":\"$target\"}" > "$scratch/result.json"
  python3 "$here/report.py" "$target" "$scratch" "$invoke" "${summary:-}" -- "${ours_env[@]}"
done
