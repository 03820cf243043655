#!/bin/sh
# Fails when the program calls the C++ runtime's operator new, whose every form (nothrow too) may
# end the process when memory runs out: its buffers come from malloc, which says no with null.
#   tests/check_no_throwing_new.sh PROGRAM
set -u
symbols="$(nm -D --undefined-only "$1")" || { echo "nm cannot read $1"; exit 1; }
found="$(printf '%s\n' "$symbols" | grep -E ' _Zn[wa][mj]' || true)"
[ -z "$found" ] || { echo "operator new is called:"; printf '%s\n' "$found" | c++filt; exit 1; }
echo "no operator new in $1"
