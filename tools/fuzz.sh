#!/usr/bin/env bash
# Fuzzes the conversion with libFuzzer: catalog bytes through the probe and the whole
# upgrader list. Usage: tools/fuzz.sh [SECONDS] (default 60; CI runs the short run).
# Seeds are sample catalogs made by the sample maker; findings land in
# build-fuzz/findings/ and fail the run (keep each, once fixed, in tests/fuzz/regressions/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
tools/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
build=build-fuzz
corpus=$build/corpus
mkdir -p "$corpus" "$build/findings"
if [ -z "$(ls -A "$corpus")" ]; then
  for seed in 1 2 3; do
    "$build/varnholt" --log-level off sample "$corpus/seed$seed.qvl14db" --media 12 --seed "$seed" >/dev/null
  done
  "$build/varnholt" --log-level off sample "$corpus/small.qvl14db" --media 3 --seed 7 >/dev/null
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp
# Several inputs' workers, one per core up to 4; each input has 30 s before it counts as a hang.
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
"$build/varnholt_fuzz_catalog" "$corpus" -dict=tests/fuzz/catalog.dict -max_total_time="$seconds" \
  -timeout=30 -rss_limit_mb=4096 -fork="$jobs" -ignore_crashes=0 -artifact_prefix="$build/findings/" \
  -print_final_stats=1 2>"$build/fuzz.log" || {
  tail -40 "$build/fuzz.log" >&2
  echo "fuzz: a finding is in $build/findings/" >&2
  exit 1
}
# The last status line: executions, coverage, and oom/timeout/crash counts (all 0 here).
echo "fuzz: $(grep -E '^#[0-9]+' "$build/fuzz.log" | tail -1)" >&2
