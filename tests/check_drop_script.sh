#!/bin/sh
# Runs windows/wfconv-drop.cmd in Wine's cmd as Explorer starts it when records are dropped on it:
# every path quoted. The names hold blanks, "!", "&", parentheses and letters beyond ASCII; two
# records are bad. (Not "%": Wine's cmd scans the text a parameter expands to for variables once
# more, so "100%.dat" reaches the script as "100.dat"; the cmd of Windows does not.) Checks that every good record's CSV lies beside it, whole, and that the
# list names each record, as converted or failed.
#   tests/check_drop_script.sh DROP_SCRIPT WFCONV_EXE WINE_PREFIX
set -eu
drop="$1"
program="$2"
prefix="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-drop-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
wine() { WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 "$@"; }

. "$(dirname "$0")/shell_records.sh"
tool="$scratch/tool"
records="$scratch/my records"
mkdir "$tool" "$records" "$scratch/expected"
cp "$program" "$tool/wfconv.exe"
cp "$drop" "$tool/wfconv-drop.cmd"
good="with space|bang!|a&b|paren (1)|Messung_Kanal_ä|波形 (copy) & more!|x=1;y^2"
bad="bad (copy)|short&bad"
count=3
IFS='|'
for name in $good; do
  record $count > "$records/$name.dat"
  count=$((count + 1))
  cp "$records/$name.dat" "$scratch/expected/in.dat"
  (cd "$scratch/expected" && wine "$tool/wfconv.exe" in.dat out.csv > /dev/null) || true
  mv "$scratch/expected/out.csv" "$scratch/expected/$name.csv"
done
printf 'too short' > "$records/bad (copy).dat"
record 9 | head -c 518 > "$records/short&bad.dat"  # the samples end early

# The command line Explorer gives: the script, then each dropped path, quoted (every path here
# holds a blank, so Wine quotes each as Explorer does); a key answers the closing pause.
windows_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }
set -- "$(windows_path "$tool/wfconv-drop.cmd")"
for name in $good $bad; do
  set -- "$@" "$(windows_path "$records/$name.dat")"
done
unset IFS
(cd "$scratch" && printf '\r\n' | wine cmd /c "$@") > "$scratch/said.txt" 2>&1 || true
said="$(tr -d '\r' < "$scratch/said.txt")"

IFS='|'
for name in $good; do
  cmp -s "$records/$name.csv" "$scratch/expected/$name.csv" || fail "$name.csv is missing or not whole"
  # Redirected, cmd lists names in the console's code page: letters beyond it are lost there.
  ascii_tail="$(printf '%s' "$name" | LC_ALL=C sed 's/.*[^ -~]//')"
  printf '%s\n' "$said" | grep -aF "converted: \"" | grep -aqF "$ascii_tail.dat\" to" ||
    fail "not listed as converted: $name"
done
for name in $bad; do
  printf '%s\n' "$said" | grep -aqF "FAILED:    \"$name.dat\"" || fail "not listed as failed: $name"
done
unset IFS
printf '%s\n' "$said" | grep -aqx '7 converted, 2 failed.' || fail "no summary in: [$said]"
echo "the drop script converts every dropped record beside itself and lists each as converted or failed"
