#!/bin/sh
# Builds the Windows archive of the build tree BUILD_DIR into a scratch folder and checks that it
# holds exactly the program, the README, the licence and the manual as text with CR LF line ends.
#   tests/check_archive.sh BUILD_DIR
set -eu
build="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-archive-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
archive="$(ls "$scratch"/*.zip)"
mkdir "$scratch/unpacked"
cmake -E chdir "$scratch/unpacked" cmake -E tar xf "$archive"
listing="$(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
expected="./LICENSE.txt ./README.md ./wfconv.exe ./wfconv.txt "
[ "$listing" = "$expected" ] || { echo "archive holds: $listing; expected: $expected"; exit 1; }
head -c 2 "$scratch/unpacked/wfconv.exe" | grep -q '^MZ' || { echo "wfconv.exe is no program"; exit 1; }
manual="$scratch/unpacked/wfconv.txt"
grep -q 'EXIT STATUS' "$manual" || { echo "the manual text lacks its sections"; exit 1; }
lines=$(wc -l < "$manual")
crlf=$(grep -c "$(printf '\r')\$" "$manual" || true)
[ "$lines" -gt 50 ] && [ "$lines" -eq "$crlf" ] || { echo "manual: $crlf of $lines lines end CR LF"; exit 1; }
if grep -q "$(printf '\r\r')" "$manual"; then echo "manual: CR CR LF"; exit 1; fi
echo "archive $(basename "$archive") holds wfconv.exe, the README, the licence and the manual text"
