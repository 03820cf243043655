"""Each Python example of the README, as written, run in a folder of good and bad records: the
plot, the header, part and archive reads, the thread pool, the caught failure, the progress bar
and the Dask cluster of two worker processes; and the folder examples, without their folder, stop
with a message."""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import wfconv

from conftest import CAPTURE_LIMIT, error_line, header_text, make_record, run_command

README = pathlib.Path(os.environ.get("WFCONV_README", "README.md"))


def python_examples():
    text = README.read_text(encoding="utf-8")
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


EXAMPLES = python_examples()

GOOD = {
    "a.dat": make_record(header_text(nr_pt="3000"), bytes(range(256)) * 12),
    "b envelope.dat": make_record(header_text(nr_pt="2999", envelope=True), bytes(range(256)) * 12),
    "größe.dat": make_record(header_text(nr_pt="100", ymult="1.5D-3"), bytes(100)),
}
BAD = {
    "short.dat": make_record(header_text(nr_pt="3000"), bytes(1000)),
    "notes.dat": b"not a record\n" * 50,
    "no mark.dat": header_text().ljust(700, b" "),
}


@pytest.fixture(name="folder")
def fixture_folder(tmp_path):
    records = tmp_path / "records"
    records.mkdir()
    for name, data in {**GOOD, **BAD}.items():
        (records / name).write_bytes(data)
    shutil.copytree(README.parent / "examples", tmp_path / "examples")
    return tmp_path


def run_example(code, folder):
    (folder / "example.py").write_text(code, encoding="utf-8")
    env = dict(os.environ, MPLBACKEND="Agg")
    with subprocess.Popen([sys.executable, "example.py"], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as child:
        out = child.stdout.read(CAPTURE_LIMIT + 1)
        assert len(out) <= CAPTURE_LIMIT
        status = child.wait(timeout=300)
    assert status == 0, out
    return out.decode()


def expected_failures(folder, scratch):
    """The lines the examples print for the bad records, from the command's own console."""
    lines = []
    for name in sorted(BAD):
        command = run_command(folder / "records" / name, scratch / "x.csv")
        lines.append(f"failed: records/{name}: {error_line(command.console)}")
    return lines


def test_the_readme_has_its_examples():
    assert len(EXAMPLES) == 6
    assert any("read_header" in code and "zipfile" in code for code in EXAMPLES)
    assert any("ThreadPoolExecutor" in code for code in EXAMPLES)
    assert any("LocalCluster(n_workers=2" in code for code in EXAMPLES)


@pytest.mark.parametrize("code", EXAMPLES, ids=lambda code: code.splitlines()[0][:40])
def test_example_as_written(code, folder, tmp_path_factory):
    if "matplotlib" in code and importlib.util.find_spec("matplotlib") is None:
        pytest.skip("matplotlib is not installed")
    out = run_example(code, folder)
    if "savefig" in code:
        assert (folder / "sine_burst.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    elif "read_header" in code:
        burst = folder / "examples" / "sine_burst.dat"
        peak = float(np.abs(wfconv.read(burst).volts).max())
        assert out.splitlines() == [
            "5000 rows, 4e-06 s apart",
            "<wfconv.Record 'examples/sine_burst.dat': 500 rows from row 1000, single, 0.002 s>",
            f"peak {peak} V", "5000 rows from the archive"]
    elif "ShortInputError" in code:
        assert out == "*** Error - read data points.\n1000 rows\n"
    elif "progress=" in code:
        assert out == "\nconverted\n"
        command = run_command(folder / "examples" / "sine_burst.dat",
                              tmp_path_factory.mktemp("command") / "c.csv")
        assert (folder / "sine_burst.csv").read_bytes() == command.csv
    else:
        scratch = tmp_path_factory.mktemp("command")
        assert sorted(out.splitlines()) == expected_failures(folder, scratch)
        for name in {**GOOD, **BAD}:
            csv = (folder / "records" / name).with_suffix(".csv")
            command = run_command(folder / "records" / name, scratch / "c.csv")
            assert csv.read_bytes() == command.csv, name


@pytest.mark.parametrize("code", [code for code in EXAMPLES if '"records"' in code],
                         ids=lambda code: code.splitlines()[0][:40])
def test_a_folder_example_without_its_folder_stops_with_a_message(code, tmp_path):
    (tmp_path / "example.py").write_text(code, encoding="utf-8")
    run = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=os.environ,
                         capture_output=True, timeout=300, text=True, check=False)
    assert run.returncode != 0
    assert "no folder records/" in run.stderr
