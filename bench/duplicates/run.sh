#!/usr/bin/env bash
# scan_duplicates against jdupes, rdfind, rmlint and fdupes (content mode) and against find (name
# and size modes), warm and cold cache, on a corpus from bench/gen-corpus.py.
#   BRISVANE_CORPUS=DIR [BRISVANE_CORPUS_SUMMARY=FILE]  an existing corpus and its summary JSON;
#   otherwise one is generated once under /var/tmp (BRISVANE_CORPUS_PROFILE: default or small).
#   ROUNDS (warm, default 3) and COLD_ROUNDS (default 1; 0 leaves the cold runs out).
# The peers come from Debian and are installed here when missing (not by install-deps.sh, which
# every test run calls). Runs under /var/tmp/brisvane-bench.lock, so no two benchmarks overlap.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=$(realpath "${1:-build}")

peers=(jdupes rdfind rmlint fdupes)
missing=()
for p in "${peers[@]}"; do command -v "$p" >/dev/null || missing+=("$p"); done
[ -x /usr/bin/time ] || missing+=(time)  # measures each run's peak memory
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; } ||
    echo "could not install ${missing[*]}: those peers are left out"
fi

corpus=${BRISVANE_CORPUS:-}
summary=${BRISVANE_CORPUS_SUMMARY:-}
if [ -z "$corpus" ]; then
  profile=${BRISVANE_CORPUS_PROFILE:-default}
  corpus=/var/tmp/brisvane-bench-corpus-$profile
  summary=$corpus-summary.json
  if [ ! -f "$summary" ]; then
    echo "generating the $profile corpus in $corpus ..."
    python3 bench/gen-corpus.py "$corpus" --profile "$profile" --summary-json "$summary" --force >/dev/null
  fi
fi

exec flock /var/tmp/brisvane-bench.lock "$BUILD_DIR/bench/duplicates_bench" "$BUILD_DIR/tavrinholm-invoke" \
  "$corpus" "$summary" "${ROUNDS:-3}" "${COLD_ROUNDS:-1}"
