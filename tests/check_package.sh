#!/bin/sh
# Configures and builds the product from SOURCE_DIR as a packager would (with a maintainer), makes
# the Debian package and checks it: its files, its control data, lintian with no error or
# warning, and the protections of the installed binary. Then checks what cmake --install leaves.
#   tests/check_package.sh SOURCE_DIR CXX_COMPILER
set -eu
source="$1"
compiler="$2"
maintainer="Test Packager <packager@example.org>"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-package-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
quietly() { "$@" > "$scratch/step.log" 2>&1 || { cat "$scratch/step.log"; fail "failed: $*"; }; }

# CMake's default generator, no tests, warnings as warnings: the plain configure packagers run.
quietly cmake -S "$source" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF -DWFCONV_BENCH=OFF \
  -DWFCONV_PACKAGE_MAINTAINER="$maintainer"
quietly cmake --build "$scratch/build" --parallel 4
quietly cpack -G DEB --config "$scratch/build/CPackConfig.cmake" -B "$scratch/package"
package="$(ls "$scratch"/package/*.deb)"

contents="$(dpkg-deb -c "$package")"
for file in ./usr/bin/wfconv ./usr/bin/wfconv-plot ./usr/share/man/man1/wfconv.1.gz \
            ./usr/share/man/man1/wfconv-plot.1.gz ./usr/share/doc/wfconv/README.md \
            ./usr/share/doc/wfconv/copyright ./usr/share/doc/wfconv/changelog.gz; do
  printf '%s\n' "$contents" | grep -q " $file\$" || fail "missing from the package: $file"
done
[ "$(dpkg-deb -f "$package" Package)" = wfconv ] || fail "wrong package name"
[ "$(dpkg-deb -f "$package" Maintainer)" = "$maintainer" ] || fail "the maintainer is not the packager's"
dpkg-deb -f "$package" Depends | grep -q libc6 || fail "no library dependencies"
[ "$(dpkg-deb -f "$package" Suggests)" = gnuplot-nox ] || fail "the package does not suggest gnuplot-nox"
dpkg-deb -f "$package" Description | awk 'length > 80 { bad = 1 } END { exit bad }' ||
  fail "a description line is longer than 80 characters"

# lintian: any error or warning fails (information and pedantic notes do not).
lintian --fail-on error,warning "$package" > "$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian found errors or warnings"; }

dpkg-deb -x "$package" "$scratch/root"
zcat "$scratch/root/usr/share/man/man1/wfconv.1.gz" | grep -q '\.TH WFCONV 1 ' || fail "the manual does not unpack"
zcat "$scratch/root/usr/share/doc/wfconv/changelog.gz" | head -n 1 | grep -q '^wfconv (' ||
  fail "the changelog is not in the Debian format"
grep -q '^License: Expat' "$scratch/root/usr/share/doc/wfconv/copyright" || fail "no licence in copyright"

# hardening-check: any "no" fails. Control-flow protection is checked by its instructions
# instead: Debian 12's own C start files carry no CET note, so no program linked here gets the
# note that hardening-check looks for (it says "no" for /usr/bin/ls too).
binary="$scratch/root/usr/bin/wfconv"
hardening-check --nocfprotection "$binary" > "$scratch/hardening.log" 2>&1 || true
if grep ': no' "$scratch/hardening.log" | grep -qv '(ignored)$'; then cat "$scratch/hardening.log"; fail "hardening-check found a missing protection"; fi
case "$(uname -m)" in
  x86_64) objdump -d "$binary" | grep -q endbr64 || fail "no control-flow protection instructions" ;;
esac

DESTDIR="$scratch/installed" quietly cmake --install "$scratch/build" --prefix /usr
for file in usr/bin/wfconv usr/bin/wfconv-plot usr/share/man/man1/wfconv.1.gz \
            usr/share/man/man1/wfconv-plot.1.gz usr/share/doc/wfconv/README.md \
            usr/share/doc/wfconv/copyright usr/share/doc/wfconv/changelog.gz; do
  [ -f "$scratch/installed/$file" ] || fail "cmake --install left out $file"
done
[ -x "$scratch/installed/usr/bin/wfconv-plot" ] || fail "wfconv-plot is not installed as a program"
echo "package $(basename "$package"): lintian clean, hardened; cmake --install complete"
cat "$scratch/hardening.log"
