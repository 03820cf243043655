#!/bin/sh
# Runs wfconv-drop.exe under Wine as Explorer starts it when records are dropped on it: the
# command line holds each path quoted only when the path holds a blank (Wine builds it from the
# arguments so, as Explorer does). The records lie in two folders, one whose path holds a blank and
# one whose path holds none, so that names with "&", "^", "%", "!", parentheses, ";", "=", ","
# and letters beyond ASCII also arrive unquoted; two records are bad. Checks that every good
# record's CSV lies beside it, whole, that the listing names each record as converted or failed,
# and the summary and exit status.
#   tests/check_drop_program.sh DROP_EXE WFCONV_EXE WINE_PREFIX
set -eu
drop="$1"
program="$2"
prefix="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-drop-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
wine() { WINEPREFIX="$prefix" WINEDEBUG=-all timeout 300 /usr/lib/wine/wine64 "$@"; }

. "$(dirname "$0")/shell_records.sh"
mkdir "$scratch/my records" "$scratch/records" "$scratch/expected"
good="with space|bang!|a&b|paren (1)|Messung_Kanal_ä|波形 (copy) & more!|x=1;y^2|caret^x|100%|50%off!|semi;colon|comma,x|eq=x|(both)"
bad="bad (copy)|short&bad"
count=3
IFS='|'
for name in $good; do
  record $count > "$scratch/expected/in.dat"
  (cd "$scratch/expected" && wine "$program" in.dat out.csv > /dev/null) || true
  for folder in "my records" records; do cp "$scratch/expected/in.dat" "$scratch/$folder/$name.dat"; done
  mv "$scratch/expected/out.csv" "$scratch/expected/$name.csv"
  count=$((count + 1))
done
for folder in "my records" records; do
  printf 'too short' > "$scratch/$folder/bad (copy).dat"
  record 9 | head -c 518 > "$scratch/$folder/short&bad.dat"  # the samples end early
done

windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
for folder in "my records" records; do
  set --
  for name in $good $bad; do set -- "$@" "$(windows_path "$scratch/$folder/$name.dat")"; done
  unset IFS
  status=0
  (cd "$scratch" && wine "$drop" "$@" < /dev/null) > "$scratch/said.txt" 2>&1 || status=$?
  said="$(tr -d '\r' < "$scratch/said.txt")"
  [ "$status" -eq 1 ] || fail "$folder: status $status, not 1 for the two bad records: [$said]"
  IFS='|'
  for name in $good; do
    cmp -s "$scratch/$folder/$name.csv" "$scratch/expected/$name.csv" ||
      fail "$folder: $name.csv is missing or not whole: [$said]"
    printf '%s\n' "$said" | grep -qxF "converted: \"$name.dat\" to \"$name.csv\"" ||
      fail "$folder: not listed as converted: $name: [$said]"
  done
  for name in $bad; do
    printf '%s\n' "$said" | grep -qF "FAILED:    \"$name.dat\"" ||
      fail "$folder: not listed as failed: $name: [$said]"
  done
  printf '%s\n' "$said" | grep -qx '14 converted, 2 failed.' || fail "$folder: no summary in: [$said]"
done
unset IFS
echo "the drop program converts every dropped record beside itself, quoted or not, and lists each"
