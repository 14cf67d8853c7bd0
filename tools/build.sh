#!/usr/bin/env bash
# Installs what the build needs and builds with the given preset (default: default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
tools/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
