#!/bin/sh
# Builds the Debian package of the build tree BUILD_DIR into a scratch folder and checks that it
# holds the command and its manual, and that its control data names the package.
#   tests/check_package.sh BUILD_DIR
set -eu
build="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-package-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
package="$(ls "$scratch"/*.deb)"
contents="$(dpkg-deb -c "$package")"
for file in ./usr/bin/wfconv ./usr/share/man/man1/wfconv.1 ./usr/share/doc/wfconv/README.md; do
  printf '%s\n' "$contents" | grep -q " $file\$" || { echo "missing from the package: $file"; exit 1; }
done
[ "$(dpkg-deb -f "$package" Package)" = wfconv ] || { echo "wrong package name"; exit 1; }
dpkg-deb -f "$package" Depends | grep -q libc6 || { echo "no library dependencies"; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr > "$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"
  exit 1
}
for file in usr/bin/wfconv usr/share/man/man1/wfconv.1 usr/share/doc/wfconv/README.md; do
  [ -f "$scratch/root/$file" ] || { echo "cmake --install left out $file"; exit 1; }
done
echo "package $(basename "$package") and cmake --install hold the command, its manual and the README"
