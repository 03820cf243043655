#!/bin/sh
# Installs the Debian packages as a new user would, in a clean Debian 12 root made by debootstrap
# (its minimal variant: nothing beyond what apt needs), with apt-get install ./python3-wfconv_*.deb
# and nothing else: apt brings the packages' own dependencies from Debian's mirror. Then Debian's
# python3 there imports wfconv, reads a record and converts it as the command does.
#   tests/check_python_package.sh PACKAGE_FOLDER [MIRROR]
# PACKAGE_FOLDER holds wfconv_*.deb and python3-wfconv_*.deb (cpack -G DEB makes them). Needs
# root, debootstrap and Debian's mirror (http://deb.debian.org/debian unless MIRROR is given).
# Exits with 77 (skipped) without root or debootstrap.
set -eu
packages="$(cd "$1" && pwd)"
mirror="${2:-http://deb.debian.org/debian}"
# shellcheck source=tests/clean_root.sh
. "$(dirname "$0")/clean_root.sh"
clean_root clean-root "$mirror"
cp "$packages"/wfconv_*.deb "$packages"/python3-wfconv_*.deb "$root/packages/"
module_package="$(cd "$root/packages" && ls python3-wfconv_*.deb)"
command_package="$(cd "$root/packages" && ls wfconv_*.deb)"
[ ! -e "$root/usr/bin/python3" ] || fail "the clean root has python3 already"
quietly in_root apt-get update -q
quietly in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./packages/$module_package"
quietly in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./packages/$command_package"

cat > "$root/packages/check.py" << 'PYTHON'
import os, subprocess, wfconv
header = b"XINCR 2.0E-6 PT_OFF 250 YMULT 0.04 YOFF 14 YZERO 0 NR_PT 500".ljust(512)
with open("/tmp/wave.dat", "wb") as f:
    f.write(header + b"#3500" + bytes(range(250)) * 2)
record = wfconv.read("/tmp/wave.dat")
assert record.samples.shape == (500,) and record.volts[20] == (20 - 14) * 0.04
wfconv.convert("/tmp/wave.dat", "/tmp/module.csv")
status = subprocess.run(["wfconv", "/tmp/wave.dat", "/tmp/command.csv"], stdout=subprocess.DEVNULL).returncode
assert status == 1, status
assert open("/tmp/module.csv", "rb").read() == open("/tmp/command.csv", "rb").read()
try:
    wfconv.read("/tmp/none.dat")
except wfconv.OpenError as error:
    assert str(error) == '*** Error - Unable to open file for input. file: "/tmp/none.dat".'
print("wfconv", wfconv.__version__, "imported from", os.path.dirname(wfconv.__file__))
PYTHON
in_root /usr/bin/python3 /packages/check.py > "$scratch/check.log" 2>&1 ||
  { cat "$scratch/check.log"; fail "the installed module does not work in the clean root"; }
echo "clean Debian 12 root: $(cat "$scratch/check.log"); installed beside wfconv with: $(in_root dpkg-query -W -f='${Depends}' python3-wfconv)"
