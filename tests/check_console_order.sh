#!/bin/sh
# Runs wfconv.exe under Wine on a terminal of its own (script(1) gives it one, which Wine shows as
# its console) with the CSV sent to that console (CON): the rows must come after the whole scale
# report, as on Linux. Skipped (77) where no terminal or Wine console can be had.
#   tests/check_console_order.sh WFCONV_EXE WINE_PREFIX
set -u
program="$1"
prefix="$2"
command -v script > /dev/null 2>&1 || { echo "skipped: no script(1) for a terminal"; exit 77; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-console-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

header="XINCR 2.0E-6;PT_OFF 250;YMULT 0.04;YOFF 14;YZERO 0;NR_PT 5;"
{ printf '%s' "$header"; head -c $((512 - ${#header})) /dev/zero | tr '\0' ' '; printf '#15\024\001\002\003\004'; } \
  > "$scratch/tiny.dat"
cp "$program" "$scratch/wfconv.exe"
expected_last_report="            The point should be treated as a signed integer."
for run in 1 2 3 4 5; do
  (cd "$scratch" && WINEPREFIX="$prefix" WINEDEBUG=-all timeout 60 \
    script -qec "/usr/lib/wine/wine64 wfconv.exe -u tiny.dat CON" /dev/null < /dev/null) \
    > "$scratch/seen.raw" 2>&1
  # The terminal's text without its control sequences and carriage returns.
  LC_ALL=C sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[()][A-Za-z0-9]//g; s/\r//g' "$scratch/seen.raw" \
    > "$scratch/seen.txt"
  grep -q 'wfconv - QVS Util' "$scratch/seen.txt" || {
    echo "skipped: Wine shows no console here"; exit 77; }
  report_line=$(grep -n -F -x -e "$expected_last_report" "$scratch/seen.txt" | head -n 1 | cut -d: -f1)
  first_row=$(grep -n -x '0,20' "$scratch/seen.txt" | head -n 1 | cut -d: -f1)
  last_row=$(grep -n -x '4,4' "$scratch/seen.txt" | head -n 1 | cut -d: -f1)
  [ -n "$report_line" ] && [ -n "$first_row" ] && [ -n "$last_row" ] ||
    fail "run $run: the report or the rows are missing: $(cat "$scratch/seen.txt")"
  [ "$first_row" -gt "$report_line" ] ||
    fail "run $run: a row came before the end of the report: $(cat "$scratch/seen.txt")"
done
echo "the CSV sent to the console comes after the whole report, in 5 of 5 runs"
