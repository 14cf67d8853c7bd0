#!/usr/bin/env bash
# Records the reference reading of the real test files: what exiftool (Debian's
# libimage-exiftool-perl) reads in each file of tests/data/real-files, as JSON, for the
# facts the host stores. The tests compare the host's reading with this file; they do not
# run exiftool. Run again after adding a file; review the diff before committing it.
# Dates and texts follow the photo metadata working guidelines' reconciliation
# (`-use MWG`); numbers are exiftool's values, not its printed forms (`#`), but for ISO,
# whose stored value is a code in some makers' blocks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/tests/data/real-files

if ! command -v exiftool >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "exif-reference: installing libimage-exiftool-perl" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends libimage-exiftool-perl >/dev/null
fi

tags=(-DateTimeOriginal -CreateDate -ImageSize# -Orientation# -Make -Model -LensModel -ISO -Aperture# -ShutterSpeed#
  -FocalLength# -GPSLatitude# -GPSLongitude# -Description -Rating# -Copyright -Creator -Headline -Title -ObjectName
  -City -State -Country)
cd "$data"
files=()
for f in *; do
  case "$f" in README.md | reference.json) ;; *) files+=("$f") ;; esac
done
{
  echo "{\"exiftool\": \"$(exiftool -ver)\", \"files\":"
  exiftool -json -use MWG -sort "${tags[@]}" "${files[@]}"
  echo "}"
} >reference.json.new
mv reference.json.new reference.json
echo "exif-reference: $data/reference.json (${#files[@]} files)" >&2
