#!/bin/sh
# Builds the Windows archive of the build tree BUILD_DIR into a scratch folder and checks it: one
# folder, wfconv-VERSION-windows-x86_64, holding exactly the program (with its version resource
# and its manifest: long paths, the Windows versions), the drop program, the Windows manual, the
# Windows README, the licence, the examples with their CSVs, and the library in library/ (wfconv.dll,
# its import library, wfconv.def naming exactly the functions wfconv.h declares, and wfconv.h);
# every text with CR LF line ends, and the README and the manual free of what only Linux has.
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
listing="$(cd "$scratch/unpacked" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
expected="$(for name in LICENSE.txt README.txt wfconv-drop.exe wfconv.exe wfconv.txt \
  examples/envelope.csv examples/envelope.dat examples/sine_burst.csv examples/sine_burst.dat \
  library/libwfconv.dll.a library/wfconv.def library/wfconv.dll library/wfconv.h; do
  echo "./$folder/$name"; done | LC_ALL=C sort | tr '\n' ' ')"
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
strings "$program" | grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' ||
  fail "the manifest does not declare Windows 10 and 11"

library="$unpacked/library"
head -c 2 "$library/wfconv.dll" | grep -q '^MZ' || fail "wfconv.dll is no library"
documented="$(sed -n 's/^WFCONV_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$library/wfconv.h" | LC_ALL=C sort)"
defined="$(awk '/^EXPORTS/ { listing = 1; next } listing && NF { print $1 }' "$library/wfconv.def" | LC_ALL=C sort)"
[ -n "$documented" ] && [ "$defined" = "$documented" ] ||
  fail "wfconv.def exports: $(echo $defined); wfconv.h declares: $(echo $documented)"
exported="$(x86_64-w64-mingw32-objdump -p "$library/wfconv.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && /^\t\[/ { print $NF } table && /^$/ { table = 0 }' |
  LC_ALL=C sort)"
[ "$exported" = "$documented" ] || fail "wfconv.dll exports: $(echo $exported)"
imports="$(x86_64-w64-mingw32-objdump -p "$library/wfconv.dll" | sed -n 's/^\tDLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')"
[ "$imports" = "KERNEL32.dll SHELL32.dll msvcrt.dll " ] || fail "wfconv.dll needs more than Windows' own DLLs: $imports"

manual_text="$unpacked/wfconv.txt"
for text in README.txt LICENSE.txt wfconv.txt; do
  file="$unpacked/$text"
  lines=$(wc -l < "$file")
  crlf=$(grep -c "$(printf '\r')\$" "$file" || true)
  [ "$lines" -gt 10 ] && [ "$lines" -eq "$crlf" ] || fail "$text: $crlf of $lines lines end CR LF"
  if grep -q "$(printf '\r\r')" "$file"; then fail "$text: CR CR LF"; fi
done
# Notepad shows the README as it is: ASCII alone.
if LC_ALL=C grep -q '[^ -~'"$(printf '\r\t')"']' "$unpacked/README.txt"; then
  fail "README.txt holds more than ASCII"
fi
for text in README.txt wfconv.txt; do
  for word in sudo apt apt-get man FIFO; do
    if grep -q -w -F -e "$word" "$unpacked/$text"; then fail "$text speaks of $word"; fi
  done
  for linux_only in /dev/ 'printf(3)'; do
    if grep -q -F -e "$linux_only" "$unpacked/$text"; then fail "$text speaks of $linux_only"; fi
  done
done
grep -q 'spreadsheet' "$unpacked/README.txt" || fail "README.txt does not say a CSV open elsewhere is refused"
grep -q 'wfconv-drop.exe' "$unpacked/README.txt" || fail "README.txt does not name the drop program"
grep -q 'Extract All' "$unpacked/README.txt" || fail "README.txt does not say where Extract All puts the folder"
grep -q 'examples.sine_burst.dat' "$unpacked/README.txt" || fail "README.txt has no first run"
grep -q "wfconv-$version-windows-x86_64" "$unpacked/README.txt" || fail "README.txt names another version"
# Words of a phrase may stand apart where the text is justified.
for windows_only in spreadsheet 'read-only' hidden 'Trailing dots' UTF-8 NUL wfconv-drop.exe; do
  grep -q -E -e "$(printf '%s' "$windows_only" | sed 's/ / +/g')" "$manual_text" ||
    fail "the Windows manual does not say: $windows_only"
done
manual="$unpacked/wfconv.txt"
grep -q 'EXIT STATUS' "$manual" || fail "the manual text lacks its sections"
grep -q 'ERRORLEVEL' "$manual" || fail "the manual has no cmd example"
for linux_only in /dev/stdin gzip wfconv-plot 'a directory, say'; do
  if grep -q -e "$linux_only" "$manual"; then fail "the Windows manual speaks of $linux_only"; fi
done
grep -q 'a folder, say' "$manual" || fail "the manual does not say what a folder as input gets"
echo "archive $(basename "$archive") holds one folder: wfconv.exe with its version resource and" \
     "manifest, the drop program, the Windows manual, the Windows README, the licence, the" \
     "examples, all texts with CR LF, and wfconv.dll exporting $(echo $exported) alone"
