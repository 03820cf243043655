#!/usr/bin/env bash
# The module as a user's virtual environment gets it, offline, with Debian's packages alone:
# `pip install --no-build-isolation .` into a venv, and `python -m build --wheel --no-isolation`
# whose wheel installs into another fresh venv; in each, the installed module reads a record as
# the command converts it.
#   python/tests/check_pip_install.sh [REPOSITORY [WORK_DIR]]
set -euo pipefail
repository=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# Absolute: the checks below run from inside it.
work=${2:-$(mktemp -d)}
mkdir -p "$work" && work=$(cd "$work" && pwd)
python=/usr/bin/python3
rm -rf "$work/src" "$work/venv" "$work/wheel-venv" "$work/dist"
mkdir -p "$work/src"
# The repository's files alone (no build trees): what a clone holds, with any change not yet
# committed.
(cd "$repository" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$work/src"

# The installed module, not the source's or a system package's, is complete (its stubs too) and
# reads a record, from a path and from a file object alike (the module's own tests check the
# arrays against the command's CSV; here, that what was installed is that module).
check_module() {
  (cd "$work" && "$1" - "$work/src/examples/sine_burst.dat" "$2" <<'PYTHON'
import io, pathlib, sys
import numpy as np
import wfconv
where = pathlib.Path(wfconv.__file__).resolve()
assert str(where).startswith(sys.argv[2]), where
assert (where.parent / "__init__.pyi").is_file() and (where.parent / "py.typed").is_file()
record = wfconv.read(sys.argv[1])
data = pathlib.Path(sys.argv[1]).read_bytes()
assert np.array_equal(wfconv.read(io.BytesIO(data)).volts, record.volts)
assert wfconv.read_header(sys.argv[1]).rows == len(record) > 0
print("installed", wfconv.__version__, "at", where.parent, "reads", repr(record))
PYTHON
  )
}

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-build-isolation --no-index --no-deps "$work/src"
check_module "$work/venv/bin/python" "$work/venv"

"$python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/src"
wheel=$(ls "$work/dist"/wfconv-*.whl)
"$python" -m venv --system-site-packages "$work/wheel-venv"
"$work/wheel-venv/bin/pip" install --no-index --no-deps "$wheel"
check_module "$work/wheel-venv/bin/python" "$work/wheel-venv"
echo "pip install and wheel: ok ($wheel)"
