#!/bin/sh
# Builds the Windows archive of the build tree BUILD_DIR into a scratch folder and checks it: one
# folder, wfconv-VERSION-windows-x86_64, holding exactly the program (with its version resource
# and long-path manifest), the Windows manual, the README and the licence, every text with CR LF
# line ends.
#   tests/check_archive.sh BUILD_DIR VERSION
set -eu
build="$1"
version="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-archive-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
archive="$(ls "$scratch"/*.zip)"
folder="wfconv-$version-windows-x86_64"
[ "$(basename "$archive")" = "$folder.zip" ] || fail "archive named $(basename "$archive")"
mkdir "$scratch/unpacked"
cmake -E chdir "$scratch/unpacked" cmake -E tar xf "$archive"
listing="$(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')"
expected="./$folder/LICENSE.txt ./$folder/README.txt ./$folder/wfconv.exe ./$folder/wfconv.txt "
[ "$listing" = "$expected" ] || fail "archive holds: $listing; expected: $expected"
unpacked="$scratch/unpacked/$folder"

program="$unpacked/wfconv.exe"
head -c 2 "$program" | grep -q '^MZ' || fail "wfconv.exe is no program"
resources="$(strings -el "$program")"
for entry in "ProductName" "ProductVersion" "FileDescription" "LegalCopyright"; do
  printf '%s\n' "$resources" | grep -qx "$entry" || fail "the version resource lacks $entry"
done
printf '%s\n' "$resources" | grep -qx "$version" || fail "the version resource does not say $version"
strings "$program" | grep -q '<longPathAware[^>]*>true</longPathAware>' ||
  fail "the manifest does not declare longPathAware"

for text in README.txt LICENSE.txt wfconv.txt; do
  file="$unpacked/$text"
  lines=$(wc -l < "$file")
  crlf=$(grep -c "$(printf '\r')\$" "$file" || true)
  [ "$lines" -gt 10 ] && [ "$lines" -eq "$crlf" ] || fail "$text: $crlf of $lines lines end CR LF"
  if grep -q "$(printf '\r\r')" "$file"; then fail "$text: CR CR LF"; fi
done
manual="$unpacked/wfconv.txt"
grep -q 'EXIT STATUS' "$manual" || fail "the manual text lacks its sections"
grep -q 'ERRORLEVEL' "$manual" || fail "the manual has no cmd example"
for linux_only in /dev/stdin gzip wfconv-plot 'a directory, say'; do
  if grep -q -e "$linux_only" "$manual"; then fail "the Windows manual speaks of $linux_only"; fi
done
grep -q 'a folder, say' "$manual" || fail "the manual does not say what a folder as input gets"
echo "archive $(basename "$archive") holds one folder: wfconv.exe with its version resource and" \
     "manifest, the Windows manual, the README and the licence, all with CR LF"
