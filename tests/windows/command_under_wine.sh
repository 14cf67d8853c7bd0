#!/usr/bin/env bash
# varnholt.exe as a Windows user meets it, from the unpacked zip under Wine: a help that
# offers only what works on Windows, with Windows defaults and examples; a setting given
# through the environment with non-ASCII text; and a line naming a DLL that is missing.
# Usage: command_under_wine.sh <varnholt zip> <fresh WINEPREFIX> <work folder>
set -euo pipefail
zip=$1 prefix=$2 work=$3
wine=/usr/lib/wine/wine64
drive="$prefix/drive_c"
[ -d "$drive" ] || { echo "command: $drive is no Wine drive" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
ae=$(printf '\xc3\xa4')
unpacked="$drive/T/V${ae}rnholt Werkzeug"
rm -rf "$unpacked" && mkdir -p "$unpacked" && unzip -q "$zip" -d "$unpacked"
folder=$(dirname "$(find "$unpacked" -name varnholt.exe)")
win_folder="C:\\T\\V${ae}rnholt Werkzeug\\$(basename "$folder")"
fail() { echo "command: $*" >&2; exit 1; }
run() { (cd "$drive" && LC_ALL=C.UTF-8 timeout 120 "$wine" "$@"); }

# The zip holds the command, the toolkit and the host's libraries, and nothing unstripped.
for file in varnholt.exe varnholt_command.dll varnholt.dll varnholt_host.dll KxKernel.dll tamsil.dll; do
  [ -f "$folder/$file" ] || fail "the zip holds no $file"
  if x86_64-w64-mingw32-objdump -h "$folder/$file" | grep -q '\.debug_info'; then fail "$file in the zip keeps its debug information"; fi
done

# Help: the Windows defaults and examples, and none of the options Windows does not use.
# Wide enough that no description is broken between lines.
COLUMNS=300 run "$folder/varnholt.exe" --help >"$work/help.txt"
grep -q 'varnholt.dll beside this program' "$work/help.txt" || fail "the help names another default toolkit ($work/help.txt)"
for absent in libvarnholt.so /tmp '--registry-file' '--appdata' '--common-appdata' '--preferences-folder' '--kavro-appdata' \
    '--platform' 'varnholt demo'; do
  if grep -qF -- "$absent" "$work/help.txt"; then fail "the help offers \"$absent\" ($work/help.txt)"; fi
done
grep -A1 '^Examples:' "$work/help.txt" | grep -q 'varnholt probe C:\\' || fail "the first example is no Windows one ($work/help.txt)"
status=0
run "$folder/varnholt.exe" --appdata 'C:\elsewhere' locate >"$work/appdata.txt" 2>&1 || status=$?
[ $status -eq 2 ] || fail "--appdata is taken on Windows (status $status, $work/appdata.txt)"

# A setting from the environment with text outside the ANSI code page: the toolkit from a
# folder named with it. A name that is not there is refused with that name as it was given.
mkdir -p "$drive/T/V${ae}rnholt"
cp "$folder/varnholt.dll" "$drive/T/V${ae}rnholt/varnholt.dll"
VARNHOLT_TOOLKIT="C:\\T\\V${ae}rnholt\\varnholt.dll" run "$folder/varnholt.exe" --version >"$work/version.txt" 2>&1 ||
  fail "VARNHOLT_TOOLKIT with non-ASCII text is refused ($work/version.txt)"
status=0
VARNHOLT_TOOLKIT="C:\\T\\V${ae}rnholt\\fehlt.dll" run "$folder/varnholt.exe" --version >"$work/missing-toolkit.txt" 2>&1 || status=$?
[ $status -eq 2 ] && grep -qF "C:\\T\\V${ae}rnholt\\fehlt.dll does not exist" "$work/missing-toolkit.txt" ||
  fail "a missing VARNHOLT_TOOLKIT is not named as given (status $status, $work/missing-toolkit.txt)"

# A DLL missing from the folder gets a line that names it, from the command and from the
# toolkit's loader.
for dll in KxKernel.dll varnholt_host.dll varnholt_command.dll; do
  partial="$drive/T/ohne $dll"
  rm -rf "$partial" && cp -r "$folder" "$partial" && rm "$partial/$dll"
  status=0
  run "$partial/varnholt.exe" --version >"$work/without-$dll.txt" 2>&1 || status=$?
  [ $status -eq 1 ] && grep -q "^varnholt: $dll is missing" "$work/without-$dll.txt" ||
    fail "without $dll the command does not say so (status $status, $work/without-$dll.txt)"
done
partial="$drive/T/ohne varnholt.dll"
rm -rf "$partial" && cp -r "$folder" "$partial" && rm "$partial/varnholt.dll"
status=0
run "$partial/varnholt.exe" --version >"$work/without-toolkit.txt" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q 'varnholt.dll: there is no such file' "$work/without-toolkit.txt" ||
  fail "without varnholt.dll the command does not say so (status $status, $work/without-toolkit.txt)"

echo "command: help, environment and missing DLLs as a Windows user meets them ($(du -k "$zip" | cut -f1) KB zip)"
