#!/usr/bin/env bash
# Cross-builds the Windows build's dependencies from Debian's own source packages into
# <build>/deps: static libraries and headers for x86-64 Windows. zlib comes from Debian's
# mingw-w64 package; fmt, nlohmann-json and CLI11 are used header-only, from Debian's
# packages. Each package is built once: its stamp (source version and this recipe) makes
# a later run skip it, so only a fresh build folder pays for the builds.
# Usage: windows/dependencies.sh <build folder>     (called by tools/windows.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
src=$build/src
prefix=$build/deps
mkdir -p "$src" "$prefix/include" "$prefix/lib" "$build/deps-build"
toolchain=$here/mingw-w64-x86_64.cmake
recipe=$(cat "$0" "$here"/deps/* "$toolchain" | sha256sum | cut -c1-16)
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The unpacked source folder of Debian's source package `name` (fetched when missing).
source "$here/../tools/debian-source.sh"
source_of() { debian_source "$src" "$1"; }

# True when `name` was built from `dir` by this recipe.
built() { [ "$(cat "$prefix/$1.stamp" 2>/dev/null)" = "$(basename "$2") $recipe" ]; }
stamp() { echo "$(basename "$2") $recipe" >"$prefix/$1.stamp"; }

# Configures, builds and installs a CMake project into the prefix, quietly; the log is
# printed when a step fails.
cmake_build() {
  local name=$1 source=$2; shift 2
  local dir=$build/deps-build/$name log=$build/deps-build/$name.log
  rm -rf "$dir"
  { cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" "$@" &&
    cmake --build "$dir" -j "$jobs" && cmake --install "$dir"; } >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "windows: building $name failed (log: $log)" >&2; exit 1; }
}

# Header-only libraries: the same headers the Linux build uses.
for dir in /usr/include/fmt /usr/include/nlohmann /usr/include/CLI; do
  [ -d "$dir" ] || { echo "windows: $dir is missing (run tools/setup.sh)" >&2; exit 1; }
  rm -rf "$prefix/include/$(basename "$dir")" && cp -r "$dir" "$prefix/include/"
done

# expat, for exiv2's XMP toolkit. Debian's patches test XML_DTD as a number.
expat=$(source_of expat)
if ! built expat "$expat"; then
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat/expat/expat_config.h.cmake"
  cmake_build expat "$expat/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
  stamp expat "$expat"
fi

# exiv2, static, with XMP and UTF-16 file names; zlib from Debian's mingw-w64 package.
exiv2=$(source_of exiv2)
if ! built exiv2 "$exiv2"; then
  cmake_build exiv2 "$exiv2" -DBUILD_SHARED_LIBS=OFF -DEXIV2_ENABLE_NLS=OFF -DEXIV2_BUILD_SAMPLES=OFF \
    -DEXIV2_BUILD_EXIV2_COMMAND=OFF -DEXIV2_ENABLE_PRINTUCS2=OFF -DEXIV2_ENABLE_DYNAMIC_RUNTIME=OFF -DEXIV2_ENABLE_WIN_UNICODE=ON \
    -DEXPAT_INCLUDE_DIR="$prefix/include" -DEXPAT_LIBRARY="$prefix/lib/libexpat.a" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DCMAKE_C_FLAGS=-DXML_STATIC -DCMAKE_CXX_FLAGS=-DXML_STATIC
  stamp exiv2 "$exiv2"
fi

# SQLite: the amalgamation is generated from the source tree with the build machine's
# compiler and tclsh, then cross-compiled.
sqlite=$(source_of sqlite3)
if ! built sqlite3 "$sqlite"; then
  amalgamation=$build/deps-build/sqlite3-amalgamation
  rm -rf "$amalgamation" && mkdir -p "$amalgamation"
  (cd "$amalgamation" && "$sqlite/configure" --disable-tcl >configure.log 2>&1 && make -j "$jobs" sqlite3.c >make.log 2>&1) ||
    { tail -n 40 "$amalgamation"/*.log >&2; echo "windows: making the SQLite amalgamation failed" >&2; exit 1; }
  cp "$sqlite/src/sqlite3ext.h" "$amalgamation/"
  cmake_build sqlite3 "$here/deps" \
    -DVARNHOLT_DEPENDENCY=sqlite -DSQLITE_AMALGAMATION_DIR="$amalgamation"
  stamp sqlite3 "$sqlite"
fi

# libplist, read by the locator for the other platform's preference files.
plist=$(source_of libplist)
if ! built libplist "$plist"; then
  cmake_build libplist "$here/deps" -DVARNHOLT_DEPENDENCY=plist -DPLIST_SOURCE_DIR="$plist"
  stamp libplist "$plist"
fi

# Lua 5.1, patched as Debian ships it; windows/CMakeLists.txt compiles it as C++.
lua=$(source_of lua5.1)
[ -f "$lua/src/lua.h" ] || { echo "windows: $lua holds no Lua sources" >&2; exit 1; }
echo "$lua/src" >"$prefix/lua-source"
