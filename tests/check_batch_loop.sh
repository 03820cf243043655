#!/bin/sh
# Runs the README's batch file (its cmd block that starts with "@echo off") in Wine's cmd over a
# folder of good and bad records, with a "!" and a blank in names and a run1.data beside
# run1.dat, and checks that it names exactly the bad records and leaves every good CSV whole.
#   tests/check_batch_loop.sh README WFCONV_EXE WINE_PREFIX
set -eu
readme="$1"
program="$2"
prefix="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-batch-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
# Every Wine run reads nothing: ctest hands each test its own standard input, a developer's
# terminal that the tests run beside this one share, and Wine makes a terminal on standard input
# the program's console. Bounded, as a guard against a run that never ends.
wine() { WINEPREFIX="$prefix" WINEDEBUG=-all timeout 300 /usr/lib/wine/wine64 "$@" < /dev/null; }

# The batch file, with the CR LF line ends that cmd expects.
awk '/^```bat$/ { inside = 1; text = ""; next }
     /^```$/ { if (inside && text ~ /^@echo off/) { printf "%s", text; found = 1; exit } inside = 0; next }
     inside { text = text $0 "\r\n" }
     END { exit found ? 0 : 1 }' "$readme" > "$scratch/loop.bat" || fail "no batch file in $readme"

. "$(dirname "$0")/shell_records.sh"
folder="$scratch/records"
mkdir "$folder" "$scratch/expected"
record 3 > "$folder/good.dat"
record 4 > "$folder/good!.dat"
record 5 > "$folder/with space.dat"
record 6 > "$folder/run1.dat"
record 7 > "$folder/UPPER.DAT"
printf 'too short' > "$folder/bad.dat"
record 8 | head -c 518 > "$folder/bad two.dat"       # the samples end early
printf 'too short as well' > "$folder/run1.data"     # matched by *.dat through its short name
printf 'not a record' > "$folder/notes.txt"
cp "$program" "$folder/wfconv.exe"
cp "$scratch/loop.bat" "$folder/loop.bat"

# Each good record's CSV, converted on its own.
for name in good 'good!' 'with space' run1 UPPER; do
  source="$(ls "$folder" | grep -ix "$name.dat")"
  cp "$folder/$source" "$scratch/expected/in.dat"
  (cd "$scratch/expected" && wine "$folder/wfconv.exe" in.dat "$name.csv" > "$scratch/ran.txt" 2>&1) ||
    true
  [ -s "$scratch/expected/$name.csv" ] ||
    fail "$name: no reference CSV: [$(tr -d '\r' < "$scratch/ran.txt" | tail -n 3)]"
done

(cd "$folder" && wine cmd /c loop.bat) > "$scratch/said.txt" 2>&1 || true
said="$(tr -d '\r' < "$scratch/said.txt" | sort)"
expected="$(printf 'failed: bad two.dat\nfailed: bad.dat\n' | sort)"
[ "$said" = "$expected" ] || fail "the loop said: [$said]; expected: [$expected]"
for name in good 'good!' 'with space' run1 UPPER; do
  cmp -s "$folder/$name.csv" "$scratch/expected/$name.csv" || fail "$name.csv is not whole"
done
[ ! -e "$folder/notes.csv" ] || fail "a file that is no .dat was converted"
echo "the README's batch file names exactly the bad records and leaves every good CSV whole"
