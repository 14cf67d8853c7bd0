#!/usr/bin/env bash
# One sample organizer catalog converted twice: by the Linux command, and by varnholt.exe
# under Wine, run from the unpacked zip in a folder whose name has a blank and non-ASCII
# letters, with its image files reached through Windows paths (a folder whose name has
# spaces and characters outside any ANSI code page). The two new catalogs must hold the
# same rows, apart from identifiers and times that differ by nature, and paths that name
# the same files in each platform's spelling; their reports must group alike. A second
# run on a console (a pseudo-terminal) must draw its progress in place and show the
# summary's non-ASCII path as it is.
# Usage: convert_under_wine.sh <linux varnholt> <varnholt zip> <fresh WINEPREFIX> <work folder>
set -euo pipefail
linux_cmd=$1 zip=$2 prefix=$3 work=$4
wine=/usr/lib/wine/wine64
rm -rf "$work" && mkdir -p "$work"  # a fresh sample on every run
drive="$prefix/drive_c"
[ -d "$drive" ] || { echo "convert: $drive is no Wine drive" >&2; exit 1; }
tools_folder="$drive/Program Files/V$(printf '\xc3\xa4')rnholt Tools"
rm -rf "$tools_folder" && mkdir -p "$tools_folder" && unzip -q "$zip" -d "$tools_folder"
windows_cmd=$(find "$tools_folder" -name varnholt.exe)
[ -n "$windows_cmd" ] || { echo "convert: $zip holds no varnholt.exe" >&2; exit 1; }
# "fotos Jürgen 写真": its lower-case start sorts it among the sample's other folders as
# /tmp/... does on Linux, both as text and ignoring case, so both runs number alike.
pictures_name="fotos J$(printf '\xc3\xbc')rgen $(printf '\xe5\x86\x99\xe7\x9c\x9f')"
pictures="$drive/$pictures_name"

"$linux_cmd" sample "$work/linux.qvl" --media 120 --seed 7 --files "$pictures" >"$work/sample.txt"

# A Windows file name cannot hold '"': such a sample file is renamed, on disk and in the
# catalog, before either conversion, so both read the same files.
while IFS= read -r -d '' file; do
  mv "$file" "$(dirname "$file")/$(basename "$file" | tr '"' "'")"
done < <(find "$pictures" -name '*"*' -print0)
sqlite3 "$work/linux.qvl" "UPDATE media_table SET full_filepath = replace(full_filepath, '\"', '''')
  WHERE full_filepath LIKE '$drive/%'"

# The Windows copy: the boot volume's files are spelled from the root of drive C:, the
# drive the command runs on ("/fotos .../IMG.jpg" is C:\fotos ...\IMG.jpg). A drive letter of
# their own would sort them apart from the sample's other folders and renumber the catalog.
cp "$work/linux.qvl" "$work/windows.qvl"
sqlite3 "$work/windows.qvl" <<SQL
UPDATE media_table SET full_filepath = substr(full_filepath, length('$drive') + 1)
  WHERE volume_id IN (SELECT id FROM volume_table WHERE drive_path_if_builtin = '/')
    AND substr(full_filepath, 1, length('$drive') + 1) = '$drive/';
SQL
cp "$work/windows.qvl" "$pictures/Organizer Katalog.qvl"

start=$(date +%s)
if ! timeout 600 "$linux_cmd" --platform windows upgrade "$work/linux.qvl" "$work/linux.tlvcat" >"$work/linux-upgrade.txt" \
    2>"$work/linux-upgrade.err"; then
  cat "$work/linux-upgrade.txt" "$work/linux-upgrade.err" >&2
  echo "convert: the Linux command's upgrade failed" >&2
  exit 1
fi
linux_seconds=$(( $(date +%s) - start ))

start=$(date +%s)
win_source="C:\\$pictures_name\\Organizer Katalog.qvl"
win_destination="C:\\$pictures_name\\Neuer Katalog.tlvcat"
# Wine reads the command line in the Unix locale: UTF-8 here, as on the Linux side.
# A run that hangs fails here, with what it printed, rather than holding CI to its limit.
status=0
(cd "$drive" && LC_ALL=C.UTF-8 timeout 600 "$wine" "$windows_cmd" upgrade "$win_source" "$win_destination" \
  >"$work/windows-upgrade.txt" 2>"$work/windows-upgrade.err") || status=$?
if [ $status -ne 0 ]; then
  cat "$work/windows-upgrade.txt" "$work/windows-upgrade.err" >&2
  [ $status -eq 124 ] && echo "convert: varnholt.exe upgrade did not end within 600 s under Wine" >&2
  echo "convert: varnholt.exe upgrade failed under Wine" >&2
  exit 1
fi
windows_seconds=$(( $(date +%s) - start ))
cp "$pictures/Neuer Katalog.tlvcat" "$work/windows.tlvcat"

# Every table's rows in a stable order, without identifiers and run times; the Windows
# paths of the boot volume's files read as their Linux spelling.
# The source catalog's own path and digest differ by nature too (two files).
ignored="id_global createdTime finishedTime errorTime externalModTime modTime copyCreationTime touchTime dateCreated
  importTime KxConversionSource.path KxConversionSource.contentHash KxImportedCatalog.sourcePath"
dump() {
  local db=$1
  for table in $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"); do
    local columns=()
    for column in $(sqlite3 "$db" "SELECT name FROM pragma_table_info('$table') ORDER BY cid"); do
      [[ " ${ignored//$'\n'/ } " == *" $column "* || " ${ignored//$'\n'/ } " == *" $table.$column "* ]] ||
        columns+=("quote(\"$column\")")
    done
    local list
    list=$(IFS=,; echo "${columns[*]}")
    echo "== $table"
    sqlite3 "$db" "SELECT $list FROM \"$table\" ORDER BY 1, 2" 2>/dev/null || sqlite3 "$db" "SELECT $list FROM \"$table\" ORDER BY 1"
  done
}
uuid='[0-9A-Fa-f]\{8\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{12\}'
dump "$work/linux.tlvcat" | sed -e "s/$uuid/<uuid>/g" -e "s|$drive||g" -e 's|\\|/|g' >"$work/linux.rows"
dump "$work/windows.tlvcat" | sed -e "s/$uuid/<uuid>/g" -e 's|\\|/|g' >"$work/windows.rows"
rows=$(grep -vc '^== ' "$work/linux.rows" || true)
if ! diff -u "$work/linux.rows" "$work/windows.rows" >"$work/rows.diff"; then
  head -n 60 "$work/rows.diff" >&2
  echo "convert: the catalog converted under Wine differs from the Linux one ($work/rows.diff)" >&2
  exit 1
fi

# The reports group the media that did not arrive by folder alike: Windows splits its
# paths at '\\' as Linux does at '/'. Only the organizer catalog's own path differs (its
# "made from" line and the commands that name it).
"$linux_cmd" --platform windows report "$work/linux.tlvcat" --paths >"$work/linux-report.txt"
(cd "$drive" && LC_ALL=C.UTF-8 "$wine" "$windows_cmd" report "$win_destination" --paths) >"$work/windows-report.txt"
sed -e '/^made from /d' -e '/^  varnholt upgrade /d' -e "s|$drive||g" -e 's|\\|/|g' "$work/linux-report.txt" >"$work/linux-report.norm"
sed -e '/^made from /d' -e '/^  varnholt upgrade /d' -e 's|\\|/|g' -e 's|\r$||' "$work/windows-report.txt" >"$work/windows-report.norm"
if ! diff -u "$work/linux-report.norm" "$work/windows-report.norm" >"$work/report.diff"; then
  head -n 40 "$work/report.diff" >&2
  echo "convert: the report of the catalog converted under Wine groups otherwise than Linux ($work/report.diff)" >&2
  exit 1
fi

# The same run on a console: Wine's console draws on a pseudo-terminal. The progress line
# is redrawn in place (erased, not a new line per redraw, no escape sequence shown as
# text) and the summary's path shows with its letters although the console's code page
# is a legacy one (850, set by cmd's chcp): the command writes UTF-16 to the console.
console_destination="C:\\$pictures_name\\Auf der Konsole.tlvcat"
printf '@chcp 850 >nul\r\n@"%%VARNHOLT_EXE%%" %%*\r\n' >"$drive/konsole-850.bat"
win_cmd="C:$(printf '%s' "${windows_cmd#"$drive"}" | tr / '\\')"
(cd "$drive" && VARNHOLT_EXE="$win_cmd" LC_ALL=C.UTF-8 timeout 600 script -qfec \
  "stty cols 100 rows 40; '$wine' cmd /c 'C:\\konsole-850.bat' --log-level error upgrade '$win_source' '$console_destination'" \
  "$work/console.raw" >/dev/null)
# What a person saw: escape sequences and carriage returns taken out.
sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$work/console.raw" >"$work/console.txt"
if grep -q '\[[0-9]*K' "$work/console.txt"; then
  echo "convert: the console shows an escape sequence as text ($work/console.raw)" >&2
  exit 1
fi
if ! grep -qF "arrived in $console_destination" "$work/console.txt"; then
  echo "convert: the console's summary does not show $console_destination ($work/console.txt)" >&2
  exit 1
fi
# Every redraw erases the line; all of them stay on one line of the screen.
redraws=$( (grep -aoE $'\x1b\\[2?K' "$work/console.raw" || true) | wc -l)
piled=$(grep -c 'elapsed' "$work/console.txt" || true)
if [ "$redraws" -lt 2 ] || [ "$piled" -ne 1 ]; then
  echo "convert: the console's progress line was not redrawn in place ($redraws erases, $piled lines with a progress line; $work/console.raw)" >&2
  exit 1
fi

echo "convert: $rows rows alike, reports alike; Linux ${linux_seconds}s, Windows under Wine ${windows_seconds}s (from $(basename "$zip"))"
