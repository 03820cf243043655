#!/bin/sh
# Renders the manual page with every groff warning enabled; any warning fails.
#   tests/check_manual.sh MANUAL
set -eu
warnings="$(groff -man -ww -z "$1" 2>&1)"
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
echo "manual renders without warnings"
