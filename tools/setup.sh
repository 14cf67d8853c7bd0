#!/usr/bin/env bash
# Installs the Debian packages that building and testing varnholt need.
# Idempotent: quiet when everything is there. Run as root, or with sudo available.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  liblua5.1-0-dev libsqlite3-dev sqlite3 libexiv2-dev libheif-dev libraw-dev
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
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
