#!/usr/bin/env bash
# Installs the Debian packages that building and testing varnholt need, and fetches the
# source of Lua 5.1 that KxKernel is built from into build-deps/ (Debian's own static
# library is not position-independent, so a shared library cannot hold it).
# Idempotent: quiet when everything is there. Run as root, or with sudo available.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config ninja-build
  libsqlite3-dev dpkg-dev sqlite3 libexiv2-dev libheif-dev libraw-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-dev uuid-dev libplist-dev
  python3
)
# `tools/setup.sh fuzz`: clang with libFuzzer as well.
[ "${1:-}" = fuzz ] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Lua 5.1 sources (CMake finds them in build-deps/src).
source "$root/tools/debian-source.sh"
lua=$(debian_source "$root/build-deps/src" lua5.1)
[ -f "$lua/src/lua.h" ] || { echo "setup: $lua holds no Lua sources" >&2; exit 1; }
