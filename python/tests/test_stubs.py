"""The type stubs: they say what the module has (mypy's stubtest against the module itself), and
a type checker reading them takes the README's kind of use and refuses a wrong one."""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).parent

USE = """
import io
import pathlib
import numpy as np
import numpy.typing as npt
import wfconv

record: wfconv.Record = wfconv.read(pathlib.Path("a.dat"))
time: npt.NDArray[np.float64] = record.time
samples: npt.NDArray[np.int8] = record.samples
step: float = record.header["XINCR"]
count: int = record.header["NR_PT"]
rows: int = wfconv.read_header(io.BytesIO(b"")).rows
part: wfconv.Record = wfconv.read(io.BytesIO(b""), 10, None)
wfconv.convert(b"a.dat", "a.csv", raw=True)
try:
    wfconv.read("a.dat")
except wfconv.ShortInputError as error:
    if error.record is not None:
        rows = len(error.record)
except wfconv.OpenError as error:
    number: int | None = error.errno
except wfconv.Error as error:
    text: str = str(error)
version: str = wfconv.__version__
"""

MISUSE = """
import wfconv
wfconv.convert("a.dat")
flag: str = wfconv.read("a.dat").envelope
whole: int = wfconv.read("a.dat").header["XINCR"]
wfconv.read("a.dat").header["XINCR"] = 1.0
try:
    wfconv.convert("a.dat", "a.csv")
except wfconv.ShortInputError as error:
    held = len(error.record)
"""


def mypy(*arguments, cwd):
    return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", *arguments],
                          capture_output=True, text=True, timeout=300, cwd=cwd, env=os.environ)


def test_the_stubs_are_the_module(tmp_path):
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "wfconv", "--allowlist",
                          str(HERE / "stubtest_allowlist.txt")], capture_output=True, text=True,
                         timeout=300, cwd=tmp_path, env=os.environ)
    assert run.returncode == 0, run.stdout + run.stderr


def test_a_type_checker_takes_use_and_refuses_misuse(tmp_path):
    (tmp_path / "use.py").write_text(USE)
    (tmp_path / "misuse.py").write_text(MISUSE)
    run = mypy("--strict", "use.py", cwd=tmp_path)
    assert run.returncode == 0, run.stdout
    run = mypy("--strict", "misuse.py", cwd=tmp_path)
    assert 'Missing positional argument "dst" in call to "convert"' in run.stdout
    assert 'expression has type "bool", variable has type "str"' in run.stdout
    assert 'expression has type "float", variable has type "int"' in run.stdout
    assert 'Unsupported target for indexed assignment ("Header")' in run.stdout
    assert 'Argument 1 to "len" has incompatible type "Optional[Record]"' in run.stdout
