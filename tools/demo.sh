#!/usr/bin/env bash
# Sets up, builds what the demo needs and runs the main job on a built-in sample: an
# organizer catalog with photos on disk, converted into a new Tolvane catalog, then the
# next steps with their commands. Ctrl-C stops it and removes its temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: installing what is needed, building the varnholt command, then converting a sample catalog" >&2
tools/build.sh default varnholt_cli varnholt_toolkit
echo >&2
# The log's warnings name each sample file that is broken on purpose: not news for a first look.
exec ./build/varnholt --log-level error demo "$@"
