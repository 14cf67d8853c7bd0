#!/usr/bin/env bash
# Prints one table of the conversion's trust checks: disk faults injected under whole
# conversions and import merges, fuzzing, damaged catalogs, and the end-to-end races,
# moves, replacements, signals, leftovers, file modes, planted names and verify's damage table. Usage: tools/trust-report.sh [FUZZ_SECONDS]
# (default 60; 0 reads the last fuzzing run's log instead of running one).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-60}
tools/build.sh ci >/dev/null
build=build-ci

faults=$("$build/varnholt_tests" --gtest_filter='*FaultUnder*' 2>/dev/null | grep '^fault table' || true)
sum() { awk -F'|' -v col="$1" -v what="$2" '$2 ~ what { split($col, a, " "); n += a[length(a)] } END { print n + 0 }' <<<"$faults"; }

group() {  # name, ctest regex: "passed of total"
  local out
  out=$(ctest --test-dir "$build" -R "$2" 2>&1 | grep -E 'tests passed|No tests were found' || true)
  if [[ $out =~ ([0-9]+)%\ tests\ passed,\ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    printf '| %-44s | %3d of %3d passed |\n' "$1" $(( BASH_REMATCH[3] - BASH_REMATCH[2] )) "${BASH_REMATCH[3]}"
  else
    printf '| %-44s | %-17s |\n' "$1" "no such cases"
  fi
}

if [ "$fuzz_seconds" != 0 ]; then tools/fuzz.sh "$fuzz_seconds" 2>/dev/null || true; fi
fuzz_line=$(grep -E '^#[0-9]+' build-fuzz/fuzz.log 2>/dev/null | tail -1 || true)
fuzz_runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$fuzz_line")
fuzz_bad=$(sed -nE 's/.*oom\/timeout\/crash: ([0-9\/]+).*/\1/p' <<<"$fuzz_line")
findings=$(ls build-fuzz/findings 2>/dev/null | wc -l)

echo "| check                                        | result            |"
echo "|----------------------------------------------|-------------------|"
for what in conversion merge; do
  printf '| %-44s | %-17s |\n' "disk faults under a $what: points tried" "$(sum 4 "$what")"
  printf '| %-44s | %-17s |\n' "  wrong successes / leftovers / changed" "$(sum 6 "$what") / $(sum 7 "$what") / $(sum 8 "$what")"
done
printf '| %-44s | %-17s |\n' "fuzz executions (last run)" "${fuzz_runs:-none}"
printf '| %-44s | %-17s |\n' "  oom/timeout/crash, findings kept" "${fuzz_bad:-n/a}, $findings"
group "damaged catalogs (byte damage table)" 'DamagedCatalog'
group "  indexes the quick check passes" 'OfOtherEntries'
group "fuzz findings replayed" 'FuzzRegressions'
group "two runs to one destination" 'ASecondRunToTheSameDestination'
group "destination moved / source replaced mid-run" 'UpgradeMidRunChanges|SourceChangedMidRun'
group "summary failure after finish" 'UpgradeCommandSummary'
group "signals (INT, TERM, HUP)" 'UpgradeCommandSignal'
group "killed and torn leftovers" 'UpgradeCommandAfterAKilledRun|PrivateCopiesThatKilledRuns'
group "import: signals, cancels, after the commit" 'ImportCommandSignals|ImportCancel'
group "file modes of everything written" 'UpgradeCommandModes|TheUnfinishedCatalogIsPrivate|TheTemporaryFolderAndCatalogArePrivate'
group "names planted by another user" 'PlantedByAnotherUser|StaleJournalBeside'
group "verify: lost, wrong and added facts" 'VerifyDamages'
group "verify: signals (INT, TERM, HUP)" 'VerifySignal'
