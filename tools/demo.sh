#!/usr/bin/env bash
# Sets up, builds and runs the main job on a built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh default >/dev/null
./build/varnholt --version
./build/varnholt locate
./build/varnholt demo
