#!/bin/sh
# Checks what the shared library offers its callers: its SONAME is libwfconv.so.1, and the symbols
# it defines for the dynamic linker are exactly the functions wfconv.h declares with WFCONV_API,
# each in the version node WFCONV_1, and exactly those the Debian symbols file lists.
#   tests/check_library_exports.sh LIBRARY HEADER SYMBOLS_FILE
set -eu
library="$1"
header="$2"
symbols_file="$3"
fail() { echo "$*"; exit 1; }

soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')"
[ "$soname" = libwfconv.so.1 ] || fail "SONAME is '$soname', not libwfconv.so.1"

# The header's declarations: WFCONV_API, the return type, the name, its parameters.
documented="$(sed -n 's/^WFCONV_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | LC_ALL=C sort)"
[ -n "$documented" ] || fail "no WFCONV_API declaration read from $header"
# Every defined dynamic symbol but the version node itself (an absolute symbol), data included.
exported="$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | LC_ALL=C sort)"
bare="$(printf '%s\n' "$exported" | sed 's/@.*//')"
[ "$bare" = "$documented" ] ||
  fail "exported: $(echo $bare); documented in $(basename "$header"): $(echo $documented)"
unversioned="$(printf '%s\n' "$exported" | grep -v '@@WFCONV_1$' || true)"
[ -z "$unversioned" ] || fail "outside the version node WFCONV_1: $(echo $unversioned)"

listed="$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@WFCONV_1 .*/\1/p' "$symbols_file" | grep -vx WFCONV_1 | LC_ALL=C sort)"
[ "$listed" = "$documented" ] ||
  fail "the symbols file lists: $(echo $listed); documented: $(echo $documented)"
echo "$(basename "$library"): SONAME $soname, exports exactly $(echo $documented) (WFCONV_1)"
