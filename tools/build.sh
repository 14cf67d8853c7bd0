#!/usr/bin/env bash
# Installs what the build needs and builds with the given preset (default: default): the
# given targets, or everything when none are named. Says what it is doing; the build's
# whole output goes to <build folder>/build.log, and when the build fails the compiler's
# errors are shown. Parallel jobs are as many as the memory available now allows (a
# compiler here takes about 0.5 GB), at most one per core; VARNHOLT_JOBS sets them.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
targets=("$@")
say() { echo "build: $*" >&2; }

tools/setup.sh

case "$preset" in
  default) dir=build ;;
  *) dir=build-$preset ;;
esac

jobs=${VARNHOLT_JOBS:-}
if [ -z "$jobs" ]; then
  cores=$(nproc 2>/dev/null || echo 2)
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
  jobs=$(( available_kb / (600 * 1024) ))
  [ "$jobs" -gt "$cores" ] && jobs=$cores
  [ "$jobs" -lt 1 ] && jobs=1
fi

mkdir -p "$dir"
log=$dir/build.log
first=
if [ ! -f "$dir/build.ninja" ]; then
  first=" (the first time takes several minutes)"
  say "configuring $dir"
fi
if ! cmake --preset "$preset" >"$log" 2>&1; then
  say "configuring failed:"
  tail -n 40 "$log" >&2
  exit 1
fi

what=${targets[*]:-everything}
say "building $what with $jobs parallel jobs$first; the whole output is in $log"
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
# ninja's "[done/total]" lines, shown every tenth of the way, so a long build is seen to move.
set +e
cmake --build --preset "$preset" -j "$jobs" "${target_args[@]}" 2>&1 | tee -a "$log" |
  awk '/^\[[0-9]+\/[0-9]+\]/ {
         split(substr($1, 2), n, "/"); step = int(n[1] * 10 / n[2]);
         if (step > shown) { shown = step; printf "build: %d of %d steps\n", n[1], n[2] > "/dev/stderr" }
       }'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  say "the build failed; the compiler said:"
  if grep -qE "error:|FAILED:" "$log"; then
    grep -E -A4 "error:|FAILED:|Error [0-9]+" "$log" | head -n 80 >&2
  else
    tail -n 40 "$log" >&2
  fi
  say "the whole output is in $log"
  exit "$status"
fi
say "built $what in $dir"
