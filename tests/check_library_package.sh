#!/bin/sh
# Installs the library's Debian packages as a developer would, in a clean Debian 12 root made by
# debootstrap (its minimal variant), with apt-get install ./libwfconv-dev_*.deb ./libwfconv1_*.deb
# and the command's package, and a C compiler and pkg-config from Debian's mirror. There the C
# example (examples/print_rows.c) is built through pkg-config, linked to the shared library and
# to libwfconv.a, and run: its rows are the command's CSV's, to the CSV's digits.
#   tests/check_library_package.sh PACKAGE_FOLDER SOURCE_DIR [MIRROR]
# PACKAGE_FOLDER holds wfconv_*.deb, libwfconv1_*.deb and libwfconv-dev_*.deb (cpack -G DEB
# makes them). Needs root, debootstrap and Debian's mirror (http://deb.debian.org/debian unless
# MIRROR is given). Exits with 77 (skipped) without root or debootstrap.
set -eu
packages="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
mirror="${3:-http://deb.debian.org/debian}"
# shellcheck source=tests/clean_root.sh
. "$(dirname "$0")/clean_root.sh"
clean_root library-root "$mirror"
cp "$packages"/wfconv_*.deb "$packages"/libwfconv1_*.deb "$packages"/libwfconv-dev_*.deb "$root/packages/"
cp "$source/examples/print_rows.c" "$source/examples/sine_burst.dat" "$source/examples/envelope.dat" \
   "$root/packages/"
[ ! -e "$root/usr/bin/cc" ] || fail "the clean root has a C compiler already"
quietly in_root apt-get update -q
quietly in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  gcc libc6-dev pkg-config
(cd "$root/packages" && ls libwfconv1_*.deb libwfconv-dev_*.deb wfconv_*.deb) > "$scratch/debs"
# shellcheck disable=SC2046
quietly in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  $(sed 's|^|./packages/|' "$scratch/debs")

cat > "$root/packages/check.sh" << 'SHELL'
set -eu
cd /packages
cc -std=c99 -Wall -Wextra -Werror print_rows.c $(pkg-config --cflags --libs wfconv) -o print_rows
cc -std=c99 -Wall -Wextra -Werror print_rows.c $(pkg-config --cflags wfconv) \
  "$(pkg-config --variable=libdir wfconv)/libwfconv.a" \
  $(pkg-config --static --libs-only-other --libs-only-l wfconv | sed 's/-lwfconv\b//') -o print_rows_static
for record in sine_burst.dat envelope.dat; do
  status=0
  wfconv "$record" "$record.csv" > /dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "wfconv $record: status $status"; exit 1; }
  for program in ./print_rows ./print_rows_static; do
    "$program" "$record" 1000000 333 > "$record.printed"
    tr -d '\r' < "$record.csv" | awk -F, 'NR == FNR { if ($0 !~ /^#/) printed[++n] = $0; next }
      { ++m; k = split(printed[m], value, ","); if (k != NF) { bad = 1; exit }
        for (i = 1; i <= NF; ++i) { d = value[i] - $i; if (d < 0) d = -d
          a = value[i] < 0 ? -value[i] : value[i]; if (d > 5.0001e-6 * a) { bad = 1; exit } } }
      END { if (bad || m != n) { print FILENAME ": row " m " differs"; exit 1 } }' \
      "$record.printed" - || { echo "$program $record: not the command's rows"; exit 1; }
  done
done
ldd ./print_rows | grep -q 'libwfconv\.so\.1 => /\(usr/\)\?lib/' || { echo "not linked to the installed library"; exit 1; }
echo "built through pkg-config with libwfconv $(pkg-config --modversion wfconv), $(wc -l < envelope.dat.printed) lines printed of envelope.dat"
SHELL
in_root /bin/sh /packages/check.sh > "$scratch/check.log" 2>&1 ||
  { cat "$scratch/check.log"; fail "the example does not build or run against the installed packages"; }
echo "clean Debian 12 root: $(cat "$scratch/check.log"); libwfconv1 depends on: $(in_root dpkg-query -W -f='${Depends}' libwfconv1)"
