#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-ci}
tools/build.sh "$preset"
ctest --preset "$preset"
