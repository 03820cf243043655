"""Values that do not change under a user's feet: the header is a read-only mapping, every
array is read-only and shared (a copy is the user's own), and a short input's error carries a
record exactly where one was read; help() and a DataFrame show a record."""

import os
import pickle
import pydoc
import subprocess
import sys

import numpy as np
import pytest

import wfconv
from conftest import header_text, make_record

SAMPLES = bytes((n * 13 + 5) % 256 for n in range(2000))


@pytest.fixture(name="record")
def fixture_record(tmp_path):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt="2000", envelope=True), SAMPLES))
    return wfconv.read(source)


def test_the_header_cannot_be_changed(record):
    header = record.header
    with pytest.raises(TypeError):
        header["XINCR"] = 42.0  # type: ignore[index]
    with pytest.raises(TypeError):
        del header["XINCR"]  # type: ignore[attr-defined]
    for name, value in (("rows", 3), ("envelope", False), ("_values", {})):
        with pytest.raises(AttributeError):
            setattr(header, name, value)
    assert not hasattr(header, "update") and not hasattr(header, "__setitem__")
    assert record.header["XINCR"] == 2.0e-6 and record.header.rows == 1000
    assert type(record.header["NR_PT"]) is int
    assert dict(record.header) == pickle.loads(pickle.dumps(record.header))
    assert pickle.loads(pickle.dumps(record.header)).rows == 1000


@pytest.mark.parametrize("name", ["samples", "index", "time", "volts"])
def test_every_array_is_read_only_and_a_copy_is_the_users(record, name):
    array = getattr(record, name)
    before = array.copy()
    assert not array.flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        array[0] = 1
    mine = array.copy()
    mine[0] = 1
    assert np.array_equal(getattr(record, name), before)
    restored = pickle.loads(pickle.dumps(record))
    assert np.array_equal(getattr(restored, name), before)
    assert not getattr(restored, name).flags.writeable


def test_a_short_inputs_record_is_there_where_one_was_read(tmp_path):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt="5000"), SAMPLES))
    with pytest.raises(wfconv.ShortInputError) as by_read:
        wfconv.read(source)
    assert isinstance(by_read.value.record, wfconv.Record) and len(by_read.value.record) == 2000
    with pytest.raises(wfconv.ShortInputError) as by_convert:
        wfconv.convert(source, tmp_path / "a.csv")
    assert by_convert.value.record is None  # there, and None: no arrays were made


def test_help_shows_each_signature_once_in_module_wfconv():
    text = subprocess.run([sys.executable, "-c", "import wfconv; help(wfconv)"], env=os.environ,
                          capture_output=True, timeout=60, check=True, text=True).stdout
    for signature in ("read(src, start=0, count=None, *, progress=None)", "read_header(src)",
                      "convert(src, dst, *, raw=False, progress=None)"):
        assert text.count(signature) == 1, signature
    for function in (wfconv.read, wfconv.read_header, wfconv.convert):
        assert function.__module__ == "wfconv"
        assert "in module wfconv\n" in pydoc.render_doc(function), function


@pytest.mark.parametrize("raw, names", [(False, ["time", "volts_0", "volts_1"]),
                                        (True, ["index", "sample_0", "sample_1"])])
def test_to_pandas_gives_the_csvs_columns(record, raw, names):
    pandas = pytest.importorskip("pandas")
    frame = record.to_pandas(raw=raw)
    assert isinstance(frame, pandas.DataFrame) and list(frame.columns) == names
    first, values = (record.index, record.samples) if raw else (record.time, record.volts)
    assert np.array_equal(frame[names[0]].to_numpy(), first)
    assert np.array_equal(frame[names[1:]].to_numpy(), values)
    assert frame[names[1]].to_numpy().flags.writeable  # the frame's own


def test_to_pandas_without_pandas_says_what_is_missing(tmp_path):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt="20"), SAMPLES[:20]))
    script = ("import sys, wfconv\n"
              "sys.modules['pandas'] = None  # as where it is not installed\n"
              f"record = wfconv.read({str(source)!r})\n"
              "try:\n    record.to_pandas()\n"
              "except ImportError as error:\n    print('ImportError:', error)\n")
    run = subprocess.run([sys.executable, "-c", script], env=os.environ, capture_output=True,
                         timeout=60, check=True, text=True)
    assert "ImportError: Record.to_pandas() needs pandas" in run.stdout
