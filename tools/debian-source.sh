# Debian source packages, fetched once into a cache folder: Lua 5.1 for KxKernel
# (tools/setup.sh) and the Windows build's dependencies (windows/dependencies.sh).
# Sourced, not run:
#   source tools/debian-source.sh
#   debian_source_ready                  # a deb-src entry and dpkg-dev, added when missing
#   dir=$(debian_source <cache> <name>)  # the unpacked source folder, fetched when missing

debian_sudo=()
[ "$(id -u)" -eq 0 ] || debian_sudo=(sudo)

# apt-get source needs a deb-src entry and dpkg-source; a machine with neither gets a
# deb-src entry for the release it runs (bookworm) and dpkg-dev.
debian_source_ready() {
  local updated=0
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "debian-source: adding a deb-src entry for bookworm" >&2
    "${debian_sudo[@]}" tee /etc/apt/sources.list.d/varnholt-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    DEBIAN_FRONTEND=noninteractive "${debian_sudo[@]}" apt-get update -qq
    updated=1
  fi
  if ! command -v dpkg-source >/dev/null; then
    [ $updated -eq 1 ] || DEBIAN_FRONTEND=noninteractive "${debian_sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${debian_sudo[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
  fi
}

# Prints the unpacked folder of source package `name` in `cache`, fetching it when the
# cache has none. A failed fetch prints apt-get's log and returns non-zero.
debian_source() {
  local cache=$1 name=$2 dir
  mkdir -p "$cache"
  dir=$(ls -d "$cache/$name"-[0-9]*/ 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ]; then
    debian_source_ready
    (cd "$cache" && apt-get source -qq "$name" >"$cache/$name.log" 2>&1) ||
      { cat "$cache/$name.log" >&2; echo "debian-source: apt-get source $name failed" >&2; return 1; }
    dir=$(ls -d "$cache/$name"-[0-9]*/ | head -n1)
  fi
  echo "${dir%/}"
}
