#!/bin/sh
# Checks wfconv-plot: a PNG for each of the four layouts from small CSV files made here, and for
# the error cases a non-zero status, one line on standard error and no picture. Exits with 77
# (skipped) where gnuplot is missing.
#   tests/check_plot.sh PLOT_SCRIPT
set -u
plot="$1"
command -v gnuplot > /dev/null 2>&1 || { echo "skipped: gnuplot is not installed"; exit 77; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-plot-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
cd "$scratch"

is_png() { [ -s "$1" ] && [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

printf '%s\r\n' -0.0005,0.24 -0.000498,-5.68 -0.000496,-0.6 2e-006,4.52 > scaled_single.csv
printf '%s\r\n' -0.0005,0.24,-5.68 -0.000496,-0.6,4.52 1.2e-005,1,-1 > scaled_envelope.csv
printf '%s\r\n' 0,20 1,-128 2,-1 3,127 > raw_single.csv
printf '%s\r\n' 0,20,-128 2,-1,127 4,5,-5 > raw_envelope.csv
for layout in scaled_single scaled_envelope raw_single raw_envelope; do
  option=""
  case "$layout" in raw_*) option="-u" ;; esac
  "$plot" $option "$layout.csv" > out.log 2>&1 || fail "$layout: status $? $(cat out.log)"
  is_png "$layout.png" || fail "$layout: no PNG named after the CSV"
done
"$plot" scaled_single.csv named.png 2> /dev/null || fail "a named picture: status $?"
is_png named.png || fail "a named picture: no PNG"

# A new picture gets the mode the umask leaves, as any new file does.
for mask in 022 077 002; do
  rm -f masked.png
  (umask "$mask" && "$plot" scaled_single.csv masked.png 2> /dev/null) || fail "umask $mask: status $?"
  expected="$(printf '%o' $((0666 & ~0$mask)))"
  [ "$(stat -c %a masked.png)" = "$expected" ] || fail "umask $mask: mode $(stat -c %a masked.png), not $expected"
done

# gnuplot failing halfway, and a signal during the drawing: no scratch file stays behind.
mkdir fakebin
printf '#!/bin/sh\necho "broken gnuplot" >&2\nexit 1\n' > fakebin/gnuplot
printf '#!/bin/sh\nkill -TERM $PPID\nsleep 1\n' > fakebin/gnuplot_killing
chmod +x fakebin/gnuplot fakebin/gnuplot_killing
PATH="$scratch/fakebin:$PATH" "$plot" scaled_single.csv broken.png 2> err.log && fail "a failing gnuplot: status 0"
grep -q 'broken gnuplot' err.log || fail "a failing gnuplot: its message is not passed on: $(cat err.log)"
mkdir killing && cp fakebin/gnuplot_killing killing/gnuplot
PATH="$scratch/killing:$PATH" "$plot" scaled_single.csv killed.png 2> /dev/null && fail "a signal: status 0"
[ ! -e broken.png ] && [ ! -e killed.png ] || fail "a picture was left behind by a failed drawing"
[ -z "$(ls -A | grep '^\.wfconv-plot')" ] || fail "scratch files were left behind: $(ls -A | grep '^\.wfconv-plot')"

# Many rows: drawn in part, and said so in the title (the picture's text is not read back here).
awk 'BEGIN { for (i = 0; i < 300000; ++i) printf "%d,%d\r\n", i, (i * 7) % 256 - 128 }' > many.csv
"$plot" -u many.csv > /dev/null 2>&1 || fail "300000 rows: status $?"
is_png many.png || fail "300000 rows: no PNG"

: > empty.csv
printf 'time,volts\r\n1,2\r\n' > titled.csv
printf 'hello\n' > words.csv
printf '1,2,3,4\r\n' > four.csv
for case in missing.csv empty.csv titled.csv words.csv four.csv; do
  status=0
  "$plot" "$case" > out.log 2> err.log || status=$?
  [ "$status" -ne 0 ] || fail "$case: status 0"
  [ "$(wc -l < err.log)" -eq 1 ] || fail "$case: not one line on standard error: $(cat err.log)"
  grep -q '^wfconv-plot: ' err.log || fail "$case: the message does not name the command"
  [ ! -e "${case%.csv}.png" ] || fail "$case: a picture was left behind"
done
[ -z "$(ls -A | grep '^\.wfconv-plot')" ] || fail "scratch files were left behind"
status=0
"$plot" 2> /dev/null || status=$?
[ "$status" -eq 2 ] || fail "no arguments: status $status, not 2"

[ "$failures" -eq 0 ] || exit 1
echo "wfconv-plot draws the four layouts and refuses what it cannot draw"
