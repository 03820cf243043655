#!/bin/sh
# Installs the build tree BUILD_DIR into a scratch prefix with cmake --install, then builds
# examples/print_rows.c against that copy as a user's own program would be: with the C compiler
# CC and pkg-config (PKG_CONFIG_PATH naming the prefix), linked to the shared library; linked to
# libwfconv.a instead; and through find_package(wfconv) in a C project of its own. Each runs over
# a table of records, and what it prints is the command's CSV for the same rows, value by value,
# to the CSV's six significant digits; a failure's message is the command's message line.
#   tests/check_library_install.sh BUILD_DIR SOURCE_DIR WFCONV MAKE_WAVEFORM CC
set -eu
build="$1"
source="$(cd "$2" && pwd)"
wfconv="$3"
make_waveform="$4"
cc="$5"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-library-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
quietly() { "$@" > "$scratch/step.log" 2>&1 || { cat "$scratch/step.log"; fail "failed: $*"; }; }

prefix="$scratch/prefix"
quietly cmake --install "$build" --prefix "$prefix" --component development
quietly cmake --install "$build" --prefix "$prefix" --component library
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name wfconv.pc)")"
[ -n "$PKG_CONFIG_PATH" ] || fail "no wfconv.pc installed"
libdir="$(pkg-config --variable=libdir wfconv)"
for file in "$libdir/libwfconv.so.1" "$libdir/libwfconv.so" "$libdir/libwfconv.a" \
            "$(pkg-config --variable=includedir wfconv)/wfconv.h" \
            "$libdir/cmake/wfconv/wfconvConfig.cmake"; do
  [ -e "$file" ] || fail "not installed: $file"
done
[ "$(pkg-config --modversion wfconv)" = "$(sed -n 's/^project(wfconv VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
  fail "wfconv.pc gives version $(pkg-config --modversion wfconv)"

example="$source/examples/print_rows.c"
warnings="-std=c99 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror"
# shellcheck disable=SC2046,SC2086
"$cc" $warnings "$example" $(pkg-config --cflags --libs wfconv) -o "$scratch/print_rows" ||
  fail "the example does not build through pkg-config"
readelf -d "$scratch/print_rows" | grep -q 'NEEDED.*\[libwfconv\.so\.1\]' ||
  fail "the example is not linked to libwfconv.so.1"
# The static library needs nothing of the core besides itself: the runtime libraries alone,
# which pkg-config --static names.
pkg-config --static --libs wfconv | grep -q -- '-pthread' || fail "pkg-config --static names no threads library"
# shellcheck disable=SC2046,SC2086
"$cc" $warnings "$example" $(pkg-config --cflags wfconv) "$libdir/libwfconv.a" \
  $(pkg-config --static --libs-only-other --libs-only-l wfconv | sed 's/-lwfconv\b//') \
  -o "$scratch/print_rows_static" || fail "the example does not link libwfconv.a"
if readelf -d "$scratch/print_rows_static" | grep -q 'NEEDED.*libwfconv'; then
  fail "the example linked to libwfconv.a still needs the shared library"
fi
mkdir "$scratch/consumer"
cat > "$scratch/consumer/CMakeLists.txt" << CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C)
find_package(wfconv 1 REQUIRED)
add_executable(print_rows "$example")
target_link_libraries(print_rows PRIVATE wfconv::wfconv)
CMAKE
quietly cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix"
quietly cmake --build "$scratch/consumer/build"
export LD_LIBRARY_PATH="$libdir"

# Each example's rows against the CSV: as many rows, each value within half a unit of the CSV's
# sixth significant digit.
same_rows() {
  awk -F, 'NR == FNR { if ($0 !~ /^#/) printed[++n] = $0; next }
    { ++m; if (m > n) { print "row " m " not printed"; bad = 1; exit }
      k = split(printed[m], value, ","); if (k != NF) { print "row " m ": " printed[m]; bad = 1; exit }
      for (i = 1; i <= NF; ++i) {
        d = value[i] - $i; if (d < 0) d = -d; a = value[i] < 0 ? -value[i] : value[i]
        if (d > 5.0001e-6 * a) { print "row " m ": " printed[m] " against " $0; bad = 1; exit }
      } }
    END { if (!bad && m != n) { print n " rows printed, " m " in the CSV"; bad = 1 } exit bad }' "$1" "$2"
}

"$make_waveform" -x 2.5e-7 -p 1000 -m 0.0078125 -o 14 -z 0.5 20000 "$scratch/offsets.dat" > /dev/null
"$make_waveform" -e -p 3 -o -2 -z -0.25 1001 "$scratch/odd_envelope.dat" > /dev/null
head -c 3000 "$scratch/offsets.dat" > "$scratch/short.dat"
# record | rows asked | piece | rows of the CSV compared ("all" for the whole CSV)
while read -r record rows piece compared; do
  case "$record" in /*) ;; *) record="$scratch/$record" ;; esac
  for program in print_rows print_rows_static consumer/build/print_rows; do
    status=0
    "$scratch/$program" "$record" "$rows" "$piece" > "$scratch/printed" 2> "$scratch/message" || status=$?
    [ "$program" = print_rows ] || cmp -s "$scratch/printed" "$scratch/printed_shared" ||
      fail "$program prints otherwise than the example linked to the shared library: $record"
    [ "$program" = print_rows ] && cp "$scratch/printed" "$scratch/printed_shared"
  done
  command_status=0
  "$wfconv" "$record" "$scratch/command.csv" > "$scratch/command.out" 2>&1 || command_status=$?
  if [ "$command_status" -eq 1 ]; then
    [ "$status" -eq 0 ] || fail "the example failed on $record: $(cat "$scratch/message")"
  else
    [ "$status" -eq 1 ] || fail "the example did not fail on $record"
    [ "$(cat "$scratch/message")" = "$(grep -v '^$' "$scratch/command.out" | tail -n 1)" ] ||
      fail "on $record the example says '$(cat "$scratch/message")'; the command: $(tail -n 1 "$scratch/command.out")"
  fi
  tr -d '\r' < "$scratch/command.csv" 2> /dev/null > "$scratch/command_rows" || : > "$scratch/command_rows"
  [ "$compared" = all ] || { head -n "$compared" "$scratch/command_rows" > "$scratch/head" && mv "$scratch/head" "$scratch/command_rows"; }
  same_rows "$scratch/printed" "$scratch/command_rows" || fail "on $record, $rows rows in pieces of $piece"
done << CASES
$source/examples/sine_burst.dat 10 3 10
$source/examples/envelope.dat 100000 7 all
offsets.dat 20000 4096 all
odd_envelope.dat 1000000 100 all
short.dat 100000 16 all
missing.dat 10 3 0
CASES
# The header's values, every digit of the doubles the header's text makes.
header_line="$("$scratch/print_rows" "$scratch/offsets.dat" 1 | sed -n 2p)"
[ "$header_line" = "# XINCR 2.4999999999999999e-07 PT_OFF 1000 YMULT 0.0078125 YOFF 14 YZERO 0.5 NR_PT 20000" ] ||
  fail "the example prints another header: $header_line"
echo "installed under a scratch prefix: the example built through pkg-config (shared and static)" \
     "and find_package(wfconv) prints the command's rows and messages"
