"""The type stubs: they say what the module has (mypy's stubtest against the module itself), and
a type checker reading them takes the README's kind of use and refuses a wrong one."""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).parent

USE = """
import pathlib
import numpy as np
import numpy.typing as npt
import wfconv

record: wfconv.Record = wfconv.read(pathlib.Path("a.dat"))
time: npt.NDArray[np.float64] = record.time
samples: npt.NDArray[np.int8] = record.samples
step: float | int = record.header["XINCR"]
wfconv.convert(b"a.dat", "a.csv", raw=True)
try:
    wfconv.read("a.dat")
except wfconv.ShortInputError as error:
    rows: int = len(error.record)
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
