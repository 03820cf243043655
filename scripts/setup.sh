#!/bin/sh
# Installs the Debian packages that building and testing wfconv needs, where they are missing.
# Needs root (or sudo) only when something is missing.
#   scripts/setup.sh            the Linux build: compilers, CMake, test and benchmark libraries,
#                               the package checkers, gnuplot for wfconv-plot, GNU parallel for
#                               the README's line that spreads records over machines, and
#                               taskset (util-linux) for the benchmarks, pkg-config for the
#                               C library's example built as a user builds it; and for the Python
#                               module Debian's python3 headers, pybind11 and numpy, with pytest,
#                               Dask's distributed scheduler and matplotlib (for the README's
#                               examples) and mypy (for its type stubs) for its tests, pandas for
#                               its benchmark, build and venv for its wheel and virtual
#                               environment install, and debootstrap for the clean Debian root its
#                               package is installed in; and Octave with its MEX headers
#                               (octave, liboctave-dev) to build and test the MEX files
#   scripts/setup.sh windows    and the MinGW-w64 cross compiler and Wine, for the Windows build
#   scripts/setup.sh arm64      and the aarch64 cross compiler and QEMU, for the 64-bit ARM build
#   scripts/setup.sh web        and Emscripten, Chromium and npm (where no npm is on the PATH), for
#                               the web page and its tests in a headless browser
set -eu

packages="g++ cmake ninja-build libgtest-dev libbenchmark-dev clang libclang-rt-14-dev groff-base dpkg-dev time lintian devscripts binutils gnuplot-nox parallel util-linux pkg-config
  python3-dev pybind11-dev python3-numpy python3-pytest python3-distributed python3-matplotlib
  python3-mypy python3-pandas python3-build python3-venv debootstrap octave liboctave-dev"
for target in "$@"; do
  case "$target" in
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine64" ;;
    arm64) packages="$packages g++-aarch64-linux-gnu qemu-user" ;;
    web)
      packages="$packages emscripten chromium"
      # A Node.js from elsewhere brings its own npm, which Debian's package would conflict with.
      command -v npm > /dev/null 2>&1 || packages="$packages npm"
      ;;
    *) echo "setup: unknown target '$target' (known: windows, arm64, web)" >&2; exit 2 ;;
  esac
done

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
run_as_root=""
[ "$(id -u)" -eq 0 ] || run_as_root="sudo"
$run_as_root apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $run_as_root apt-get install -y -q --no-install-recommends $missing
