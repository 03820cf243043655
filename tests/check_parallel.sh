#!/bin/sh
# Runs the README's GNU parallel line (its sh block that starts with "parallel -S") with the
# local host as its only server, over good and bad records, and checks every CSV, that only the
# bad records are reported, and that the inputs stay. Exits with 77 (skipped) without parallel.
#   tests/check_parallel.sh README WFCONV
set -u
readme="$1"
program="$2"
command -v parallel > /dev/null 2>&1 || { echo "skipped: GNU parallel is not installed"; exit 77; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-parallel-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

line="$(grep -m 1 '^parallel -S ' "$readme")" || fail "no parallel line in $readme"
line="$(printf '%s\n' "$line" | sed 's/^parallel -S [^ ]* /parallel -S : /')"

. "$(dirname "$0")/shell_records.sh"
folder="$scratch/records"
mkdir -p "$folder" "$scratch/bin" "$scratch/expected"
ln -s "$program" "$scratch/bin/wfconv"
record 3 > "$folder/good.dat"
record 2000 > "$folder/long run.dat"
record 5 > "$folder/another.dat"
printf 'too short' > "$folder/bad.dat"
record 8 | head -c 518 > "$folder/bad two.dat"
for name in good 'long run' another; do
  status=0
  "$program" "$folder/$name.dat" "$scratch/expected/$name.csv" > /dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$name: the reference conversion failed"
done
checksums="$(cd "$folder" && cksum *.dat)"

status=0
(cd "$folder" && PATH="$scratch/bin:$PATH" sh -c "$line" < /dev/null > "$scratch/out.txt" 2> "$scratch/err.txt") || status=$?
[ "$status" -eq 2 ] || fail "parallel exited with $status, not with the 2 failures: $(cat "$scratch/err.txt")"
said="$(grep '^failed: ' "$scratch/err.txt" | sort)"
expected="$(printf 'failed: bad two.dat\nfailed: bad.dat\n' | sort)"
[ "$said" = "$expected" ] || fail "reported: [$said]; expected: [$expected]"
for name in good 'long run' another; do
  cmp -s "$folder/$name.csv" "$scratch/expected/$name.csv" || fail "$name.csv is not the record's CSV"
done
[ "$(cd "$folder" && cksum *.dat)" = "$checksums" ] || fail "the records did not stay as they were"
echo "the README's parallel line converts every record and reports exactly the bad ones"
