#!/usr/bin/env bash
# Cross-builds the toolkit for Windows x86-64 with Debian's mingw-w64 (varnholt.dll, the host
# library and varnholt.exe), checks the DLL's export table and version resource, runs the
# Windows test program under Wine, packs the zip, and from the unpacked zip tries the
# command as a Windows user would and converts a sample catalog under Wine against Linux.
# Idempotent and quiet when everything is installed; exits non-zero on any failure.
# Usage: tools/windows.sh [build folder]   (default: build-windows in the tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev cmake ninja-build
  googletest tcl sqlite3 libfmt-dev nlohmann-json3-dev libcli11-dev unzip bsdutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# apt-get source (windows/dependencies.sh) needs a deb-src entry.
source "$root/tools/debian-source.sh"
debian_source_ready

# The dependencies, cross-built once per build folder.
"$root/windows/dependencies.sh" "$build"

# Building also checks the DLL's export table and version resource (windows/CheckLibrary.cmake).
cmake -S "$root/windows" -B "$build/cmake" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/windows/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUA_SOURCE_DIR="$(cat "$build/deps/lua-source")" -DVARNHOLT_DEPS_PREFIX="$build/deps" -DVARNHOLT_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build/cmake"

# A fresh Wine prefix for each run, no display; its wineserver is ended on every path.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
ctest --test-dir "$build/cmake" --output-on-failure

# The end-to-end conversion under Wine, against the Linux command's, brought up to date
# with the tree (a command left from an older tree would compare against old behaviour).
linux_cmd=${VARNHOLT_LINUX_COMMAND:-}
if [ -z "$linux_cmd" ]; then
  [ -f "$root/build-ci/build.ninja" ] || cmake --preset ci -S "$root" >/dev/null
  cmake --build "$root/build-ci" --target varnholt_cli varnholt_toolkit
  linux_cmd=$root/build-ci/varnholt
fi
# The zip a Windows user unpacks (and the one of its debug information), which the rest runs from.
(cd "$build/cmake" && cpack -G ZIP >/dev/null)
zip=$(ls "$build/cmake/package/"varnholt-*-windows-x64.zip)
# Stripped, the toolkit keeps the export table that was checked at build time.
exports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p'; }
zipped=$(mktemp "${TMPDIR:-/tmp}/varnholt-zipped.XXXXXX")
unzip -p "$zip" "*/varnholt.dll" >"$zipped"
if ! diff <(exports "$build/cmake/varnholt.dll") <(exports "$zipped") >&2; then
  rm -f "$zipped"
  echo "windows: the zip's varnholt.dll exports otherwise than the one built" >&2
  exit 1
fi
rm -f "$zipped"
"$root/tests/windows/command_under_wine.sh" "$zip" "$prefix" "$build/command"
"$root/tests/windows/convert_under_wine.sh" "$linux_cmd" "$zip" "$prefix" "$build/convert"
