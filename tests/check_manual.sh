#!/bin/sh
# Renders the manual page with every groff warning enabled; any warning fails. Further arguments
# go to groff (-rW1 renders the Windows manual).
#   tests/check_manual.sh MANUAL [GROFF_OPTION...]
set -eu
manual="$1"
shift
warnings="$(groff -man -ww -z "$@" "$manual" 2>&1)"
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
echo "manual renders without warnings"
