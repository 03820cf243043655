#!/bin/sh
# Configures and builds the product from SOURCE_DIR as a packager would (with a maintainer), makes
# the Debian packages (wfconv; the library's libwfconv1 and libwfconv-dev; and python3-wfconv
# where the Python module is built) and checks them: their files, their control data, lintian
# with no error or warning, and the protections of the installed binaries. Then checks what cmake
# --install leaves, and that Debian's python3 imports the module from there.
#   tests/check_package.sh SOURCE_DIR CXX_COMPILER [PACKAGE_FOLDER]
# With PACKAGE_FOLDER the packages checked are left there too (for tests/check_python_package.sh).
set -eu
source="$1"
compiler="$2"
keep="${3:-}"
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
package="$(ls "$scratch"/package/wfconv_*.deb)"
python_package="$(ls "$scratch"/package/python3-wfconv_*.deb 2> /dev/null || true)"
library_package="$(ls "$scratch"/package/libwfconv1_*.deb)"
development_package="$(ls "$scratch"/package/libwfconv-dev_*.deb)"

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

# The command is built from the core's static libraries: it needs no libwfconv.
if dpkg-deb -f "$package" Depends | grep -q libwfconv; then fail "wfconv depends on the library's package"; fi

# The library: libwfconv1 holds the shared library under its SONAME, with its symbols file and
# the ldconfig trigger, and no maintainer script; libwfconv-dev what a build against it needs.
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="./usr/lib/$multiarch"
library_contents="$(dpkg-deb -c "$library_package")"
for file in "$libdir/libwfconv.so.1" ./usr/share/doc/libwfconv1/copyright \
            ./usr/share/doc/libwfconv1/changelog.gz; do
  printf '%s\n' "$library_contents" | grep -q " $file\( ->.*\)\?\$" || fail "missing from libwfconv1: $file"
done
printf '%s\n' "$library_contents" | grep -q " $libdir/libwfconv\.so\.1\.[0-9.]*\$" ||
  fail "libwfconv1 holds no versioned shared library"
if printf '%s\n' "$library_contents" | grep -q -e '\.h$' -e '\.a$' -e 'libwfconv\.so$'; then
  fail "libwfconv1 holds development files"
fi
mkdir "$scratch/library_control"
dpkg-deb -e "$library_package" "$scratch/library_control"
[ -f "$scratch/library_control/symbols" ] || fail "libwfconv1 has no symbols file"
head -n 1 "$scratch/library_control/symbols" | grep -qx 'libwfconv.so.1 libwfconv1 #MINVER#' ||
  fail "the symbols file is not libwfconv1's"
grep -qx 'activate-noawait ldconfig' "$scratch/library_control/triggers" || fail "libwfconv1 does not trigger ldconfig"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/library_control/$script" ] || fail "libwfconv1 has a $script script"
done
[ "$(dpkg-deb -f "$library_package" Section)" = libs ] || fail "libwfconv1 is not in section libs"
dpkg-deb -f "$library_package" Depends | grep -q libc6 || fail "libwfconv1 names no library dependencies"
development_contents="$(dpkg-deb -c "$development_package")"
for file in ./usr/include/wfconv.h "$libdir/libwfconv.so" "$libdir/libwfconv.a" \
            "$libdir/pkgconfig/wfconv.pc" "$libdir/cmake/wfconv/wfconvConfig.cmake" \
            "$libdir/cmake/wfconv/wfconvConfigVersion.cmake" "$libdir/cmake/wfconv/wfconvTargets.cmake" \
            ./usr/share/doc/libwfconv-dev/copyright; do
  printf '%s\n' "$development_contents" | grep -q " $file\( ->.*\)\?\$" || fail "missing from libwfconv-dev: $file"
done
version="$(dpkg-deb -f "$library_package" Version)"
dpkg-deb -f "$development_package" Depends | grep -qx "libwfconv1 (= $version), libstdc++-[0-9]*-dev | libstdc++-dev" ||
  fail "libwfconv-dev depends on: $(dpkg-deb -f "$development_package" Depends)"
for library_deb in "$library_package" "$development_package"; do
  dpkg-deb -f "$library_deb" Description | awk 'length > 80 { bad = 1 } END { exit bad }' ||
    fail "a description line of $(basename "$library_deb") is longer than 80 characters"
  lintian --fail-on error,warning "$library_deb" > "$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log"; fail "lintian found errors or warnings in $(basename "$library_deb")"; }
done
dpkg-deb -x "$library_package" "$scratch/library_root"
shared_library="$(ls "$scratch"/library_root/usr/lib/"$multiarch"/libwfconv.so.1.*)"
hardening-check --nocfprotection "$shared_library" > "$scratch/hardening_library.log" 2>&1 || true
if grep ': no' "$scratch/hardening_library.log" | grep -qv '(ignored)$'; then cat "$scratch/hardening_library.log"; fail "hardening-check found a missing protection in the library"; fi
echo "packages $(basename "$library_package") and $(basename "$development_package"): lintian clean, hardened"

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
if readelf -d "$binary" | grep -q 'NEEDED.*libwfconv'; then fail "wfconv needs the shared library"; fi

if [ -n "$python_package" ]; then
  module_dir=./usr/lib/python3/dist-packages/wfconv
  python_contents="$(dpkg-deb -c "$python_package")"
  for file in $module_dir/__init__.py $module_dir/__init__.pyi $module_dir/py.typed \
              ./usr/share/doc/python3-wfconv/copyright ./usr/share/doc/python3-wfconv/changelog.gz; do
    printf '%s\n' "$python_contents" | grep -q " $file\$" || fail "missing from the Python package: $file"
  done
  printf '%s\n' "$python_contents" | grep -q " $module_dir/_wfconv\.cpython-.*\.so\$" ||
    fail "the Python package holds no extension"
  [ "$(dpkg-deb -f "$python_package" Package)" = python3-wfconv ] || fail "wrong Python package name"
  dpkg-deb -f "$python_package" Depends | grep -q 'python3-numpy' || fail "python3-wfconv needs python3-numpy"
  for suggested in python3-matplotlib python3-pandas python3-distributed; do
    dpkg-deb -f "$python_package" Suggests | grep -q "$suggested" ||
      fail "python3-wfconv does not suggest $suggested, which the README's examples use"
  done
  lintian --fail-on error,warning "$python_package" > "$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log"; fail "lintian found errors or warnings in python3-wfconv"; }
  dpkg-deb -x "$python_package" "$scratch/python_root"
  extension="$(ls "$scratch"/python_root/usr/lib/python3/dist-packages/wfconv/_wfconv.*.so)"
  hardening-check --nocfprotection "$extension" > "$scratch/hardening_module.log" 2>&1 || true
  if grep ': no' "$scratch/hardening_module.log" | grep -qv '(ignored)$'; then cat "$scratch/hardening_module.log"; fail "hardening-check found a missing protection in the module"; fi
  ( cd "$scratch" && PYTHONPATH="$scratch/python_root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
      'import wfconv, sys; sys.exit(0 if wfconv.__version__ and wfconv.read else 1)' ) ||
    fail "Debian's python3 does not import the packaged module"
fi

DESTDIR="$scratch/installed" quietly cmake --install "$scratch/build" --prefix /usr
for file in usr/bin/wfconv usr/bin/wfconv-plot usr/share/man/man1/wfconv.1.gz \
            usr/share/man/man1/wfconv-plot.1.gz usr/share/doc/wfconv/README.md \
            usr/share/doc/wfconv/copyright usr/share/doc/wfconv/changelog.gz; do
  [ -f "$scratch/installed/$file" ] || fail "cmake --install left out $file"
done
[ -x "$scratch/installed/usr/bin/wfconv-plot" ] || fail "wfconv-plot is not installed as a program"
for file in usr/include/wfconv.h "usr/lib/$multiarch/libwfconv.so.1" "usr/lib/$multiarch/libwfconv.a" \
            "usr/lib/$multiarch/pkgconfig/wfconv.pc" "usr/lib/$multiarch/cmake/wfconv/wfconvConfig.cmake"; do
  [ -e "$scratch/installed/$file" ] || fail "cmake --install left out $file"
done
grep -qx 'prefix=/usr' "$scratch/installed/usr/lib/$multiarch/pkgconfig/wfconv.pc" ||
  fail "wfconv.pc installed under /usr names another prefix"
if [ -n "$python_package" ]; then
  # Where Debian's python3 looks: lib/python3/dist-packages under /usr, the versioned folder
  # under /usr/local.
  [ -f "$scratch/installed/usr/lib/python3/dist-packages/wfconv/__init__.py" ] ||
    fail "cmake --install --prefix /usr left out the Python module"
  DESTDIR="$scratch/local" quietly cmake --install "$scratch/build" --prefix /usr/local
  local_dir="$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d/dist-packages" % sys.version_info[:2])')"
  [ -f "$scratch/local/usr/local/$local_dir/wfconv/__init__.py" ] ||
    fail "cmake --install --prefix /usr/local left the Python module out of $local_dir"
  /usr/bin/python3 -c 'import sys; sys.exit(0 if "/usr/local/'"$local_dir"'" in sys.path else 1)' ||
    fail "Debian's python3 does not look in /usr/local/$local_dir"
  echo "package $(basename "$python_package"): lintian clean, hardened, imports"
  cat "$scratch/hardening_module.log"
fi
if [ -n "$keep" ]; then
  mkdir -p "$keep" && cp "$package" $python_package "$library_package" "$development_package" "$keep/"
fi
echo "package $(basename "$package"): lintian clean, hardened; cmake --install complete"
cat "$scratch/hardening.log"
