#!/usr/bin/env bash
# What a built toolkit library needs of the world, against what a plug-in may need: the
# host's two native libraries (KxKernel, tamsil), libplist for the other desktop
# platform's namespace (not on Windows), and the platform's C and C++ runtime. Prints
# what it found and exits non-zero on anything outside that set.
#
# Usage: tools/check-link-set.sh [--one-runtime] [--manifest Info.lua] [--objdump TOOL] TOOLKIT [HOST...]
#   TOOLKIT        libvarnholt.so, or varnholt.dll (checked with objdump -p)
#   HOST...        with --one-runtime: the host's libraries and executables
#   --one-runtime  checks only that the process has one Lua runtime: the toolkit and every
#                  HOST need KxKernel, none needs another Lua library or carries a Lua
#                  of its own
#   --manifest     resources/Info.lua, whose Windows loaders varnholt.dll may export
#                  (default: the tree's)
#   --objdump      the PE objdump (default: x86_64-w64-mingw32-objdump)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=full
manifest=$root/resources/Info.lua
objdump=x86_64-w64-mingw32-objdump
while [ $# -gt 0 ]; do
  case $1 in
    --one-runtime) mode=one-runtime; shift ;;
    --manifest) manifest=$2; shift 2 ;;
    --objdump) objdump=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-link-set: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: check-link-set.sh [--one-runtime] [--manifest Info.lua] [--objdump TOOL] TOOLKIT [HOST...]" >&2; exit 2; }
toolkit=$1; shift
hosts=("$@")

problems=()
# problem MESSAGE [LIST]: a finding, with the first few lines of the list that shows it.
problem() {
  local text=$1
  if [ -n "${2:-}" ]; then
    text+=$'\n'$(printf '%s\n' "$2" | head -n 8 | sed 's/^/      /')
    local n
    n=$(printf '%s\n' "$2" | grep -c .)
    [ "$n" -le 8 ] || text+=$'\n'"      ... ($n in all)"
  fi
  problems+=("$text")
}

is_pe() { head -c 2 "$1" | grep -q '^MZ'; }

# ELF: the NEEDED entries, one a line.
elf_needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# PE: "DLL symbol" for every import, one a line.
pe_imports() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = $3; next }
    /^\tvma: / { next }
    dll != "" && NF == 0 { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print tolower(dll), $3 }'
}
# PE: the names of the export table, one a line (not the address table's "+base[n]" lines).
pe_exports() { "$objdump" -p "$1" | sed -n 's/^\t\[ *[0-9]*\] \(.*\)$/\1/p' | grep -v '^+base\[' || true; }
# Whether a binary defines Lua's API itself (a copy of the runtime, exported or not).
defines_lua() {
  if is_pe "$1"; then
    pe_exports "$1" | grep -qE '^lua(L?_|open_)'
  else
    { nm --defined-only "$1" 2>/dev/null || true; nm -D --defined-only "$1"; } | grep -qE ' T (lua_newstate|luaL_newstate)$'
  fi
}

check_one_runtime() {
  local file=$1 name
  name=$(basename "$file")
  if is_pe "$file"; then
    local dlls
    dlls=$(pe_imports "$file" | cut -d' ' -f1 | sort -u)
    echo "  $name imports from: $(echo $dlls)"
    grep -qx 'kxkernel.dll' <<<"$dlls" || problem "$name does not import KxKernel.dll"
    local other
    other=$(grep -E '^lua' <<<"$dlls" || true)
    [ -z "$other" ] || problem "$name imports another Lua library: $(echo $other)"
    local stray
    stray=$(pe_imports "$file" | awk '$2 ~ /^lua(L?_|open_)/ && $1 != "kxkernel.dll"' || true)
    [ -z "$stray" ] || problem "$name imports Lua functions from elsewhere than KxKernel.dll: $(echo $stray | head -c 200)"
  else
    local needed
    needed=$(elf_needed "$file")
    echo "  $name needs: $(echo $needed)"
    grep -qx 'libKxKernel.so' <<<"$needed" || problem "$name does not need libKxKernel.so"
    local other
    other=$(grep -E '^liblua' <<<"$needed" || true)
    [ -z "$other" ] || problem "$name needs another Lua library: $(echo $other)"
  fi
  if defines_lua "$file"; then problem "$name carries a Lua runtime of its own"; fi
}

check_full_elf() {
  local file=$1 name needed undefined disallowed
  name=$(basename "$file")
  needed=$(elf_needed "$file")
  echo "  $name needs: $(echo $needed)"
  # The sanitizer builds' runtimes count as the C runtime.
  disallowed=$(grep -vE '^(libKxKernel\.so|libtamsil\.so|libplist(-2\.0)?\.so(\.[0-9]+)*|libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2|lib(a|ub)san\.so(\.[0-9]+)*)$' <<<"$needed" || true)
  [ -z "$disallowed" ] || problem "$name needs libraries outside the allowed set: $(echo $disallowed)"
  undefined=$(nm -D --undefined-only "$file" | awk '{print $NF}' | c++filt)
  local host sqlite exiv2
  host=$(grep 'varnholt::host::' <<<"$undefined" || true)
  sqlite=$(grep -E '^sqlite3_' <<<"$undefined" || true)
  exiv2=$(grep -E '(^|[^A-Za-z0-9_])Exiv2::' <<<"$undefined" || true)
  if [ -n "$host" ]; then
    problem "$name leaves $(grep -c . <<<"$host") host C++ symbols (varnholt::host::) undefined" "$host"
  fi
  if [ -n "$sqlite" ]; then
    problem "$name calls SQLite directly ($(grep -c . <<<"$sqlite") sqlite3_ symbols)" "$sqlite"
  fi
  if [ -n "$exiv2" ]; then
    problem "$name calls exiv2 directly ($(grep -c . <<<"$exiv2") symbols)" "$exiv2"
  fi
  if defines_lua "$file"; then problem "$name carries a Lua runtime of its own"; fi
}

# Windows system DLLs a plug-in may import (the C runtime and the API sets among them).
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|ws2_32|psapi|version|msvcrt|ucrtbase|bcrypt|crypt32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'

check_full_pe() {
  local file=$1 name dlls
  name=$(basename "$file")
  dlls=$(pe_imports "$file" | cut -d' ' -f1 | sort -u)
  echo "  $name imports from: $(echo $dlls)"
  local disallowed
  disallowed=$(grep -vE "^(kxkernel\.dll|tamsil\.dll)$" <<<"$dlls" | grep -vE "$system_dll" || true)
  if [ -n "$disallowed" ]; then
    for dll in $disallowed; do
      local names
      names=$(pe_imports "$file" | awk -v d="$dll" '$1 == d {print $2}' | c++filt)
      problem "$name imports $(grep -c . <<<"$names") names from $dll, which is not KxKernel.dll, tamsil.dll or a system DLL" "$names"
    done
  fi
  # Exports: the loaders the manifest names for Windows and the resource finder.
  local wanted exports extra
  wanted=$( (echo KxToolkit_findResource
             grep -oE '(MAC_ENV and )?"C:[A-Za-z_][A-Za-z0-9_]*"' "$manifest" | grep -v '^MAC_ENV and ' |
               sed 's/^"C:\(.*\)"$/\1/') | sort -u)
  exports=$(pe_exports "$file" | sort -u)
  echo "  $name exports $(grep -c . <<<"$exports") names"
  extra=$(comm -13 <(echo "$wanted") <(echo "$exports"))
  if [ -n "$extra" ]; then
    problem "$name exports $(grep -c . <<<"$extra") names besides the manifest's loaders and KxToolkit_findResource" \
      "$(c++filt <<<"$extra")"
  fi
  local missing
  missing=$(comm -23 <(echo "$wanted") <(echo "$exports"))
  [ -z "$missing" ] || problem "$name does not export $(echo $missing)"
  if defines_lua "$file"; then problem "$name carries a Lua runtime of its own"; fi
}

[ -f "$toolkit" ] || { echo "check-link-set: no file $toolkit" >&2; exit 2; }
echo "check-link-set ($mode): $toolkit"
if [ "$mode" = one-runtime ]; then
  for file in "$toolkit" "${hosts[@]}"; do
    [ -f "$file" ] || { echo "check-link-set: no file $file" >&2; exit 2; }
    check_one_runtime "$file"
  done
elif is_pe "$toolkit"; then
  check_full_pe "$toolkit"
else
  check_full_elf "$toolkit"
fi

if [ ${#problems[@]} -gt 0 ]; then
  echo "check-link-set: FAILED"
  printf '  - %s\n' "${problems[@]}"
  exit 1
fi
echo "check-link-set: passed"
