"""read() and convert() against the command itself, over a table of records: every layout, an
odd envelope count, NR_PT 0 and negative, a D exponent, a header with a NUL, a short file, a
missing '#', a record as the output and a name beyond ASCII."""

import io
import os
import random

import numpy as np
import pytest

import wfconv
from conftest import csv_rows, error_line, header_text, make_record, number_text, run_command

SAMPLES = bytes(random.Random(35).randrange(256) for _ in range(5000))

# name: (the record's bytes, the exception read() and convert() raise, or None)
RECORDS = {
    "single": (make_record(header_text(nr_pt="5000"), SAMPLES), None),
    "envelope even": (make_record(header_text(nr_pt="4000", envelope=True), SAMPLES[:4000]), None),
    "envelope odd": (make_record(header_text(nr_pt="4999", envelope=True), SAMPLES), None),
    "envelope odd short of the byte beyond":
        (make_record(header_text(nr_pt="5", envelope=True), SAMPLES[:5]), wfconv.ShortInputError),
    "nr_pt 0": (make_record(header_text(nr_pt="0"), SAMPLES[:10]), None),
    "nr_pt negative": (make_record(header_text(nr_pt="-7"), SAMPLES[:10]), None),
    "nr_pt fraction": (make_record(header_text(nr_pt="500.9"), SAMPLES[:500]), None),
    "d exponent, glued values": (make_record(
        header_text(xincr="1.5D-3", ymult="4D-2", yoff="-3.25d0", yzero="1.5E-1", pt_off="=5"),
        SAMPLES[:500]), None),
    "values whose order matters": (make_record(
        header_text(nr_pt="5000", xincr="0.1", pt_off="0.3", ymult="0.7", yoff="0.1", yzero="0.2"),
        SAMPLES), None),
    "nul before a keyword": (make_record(
        header_text().replace(b"NR_PT", b"\0NR_PT"), SAMPLES[:500]), wfconv.NotARecordError),
    "nul after the keywords": (make_record(header_text() + b"\0XINCR 7", SAMPLES[:500]), None),
    "keyword missing": (make_record(header_text().replace(b"YOFF", b"Y0FF"), SAMPLES[:500]),
                        wfconv.NotARecordError),
    "shorter than the header block": (header_text()[:300], wfconv.NotARecordError),
    "short samples": (make_record(header_text(nr_pt="5000"), SAMPLES[:1234]),
                      wfconv.ShortInputError),
    "short envelope pairs": (make_record(header_text(nr_pt="5000", envelope=True),
                                         SAMPLES[:1235]), wfconv.ShortInputError),
    "no mark": (header_text().ljust(600, b" "), wfconv.NoSampleBlockError),
    "ends in the length digits": (header_text().ljust(512, b" ") + b"#9123",
                                  wfconv.NoSampleBlockError),
    "mark then 0": (header_text().ljust(512, b" ") + b"#0" + SAMPLES[:500], None),
    "mark in the header": (header_text(extra="#3500") + b" " * 10 + SAMPLES[:500], None),
}


@pytest.fixture(params=sorted(RECORDS), name="case")
def fixture_case(request, tmp_path):
    record, error = RECORDS[request.param]
    # A name beyond ASCII, and one that is not even UTF-8, taken as the bytes they are.
    name = tmp_path / ("Messung µs ü.dat" if len(request.param) % 2 else "record.dat")
    name.write_bytes(record)
    return name, error


def check_columns(record, rows):
    """The arrays' shapes and types, and their values by the rows' formulas in double precision,
    in their order."""
    h = record.header
    step = 2 if record.envelope else 1
    assert record.samples.dtype == np.int8 and record.index.dtype == np.int64
    assert record.time.dtype == np.float64 and record.volts.dtype == np.float64
    shape = (rows, 2) if record.envelope else (rows,)
    assert record.samples.shape == shape and record.volts.shape == shape
    assert record.index.shape == (rows,) and record.time.shape == (rows,)
    assert np.array_equal(record.index, np.arange(rows, dtype=np.int64) * step)
    assert np.array_equal(record.time, (record.index.astype(np.float64) - h["PT_OFF"]) * h["XINCR"])
    expected = (record.samples.astype(np.float64) - h["YOFF"]) * h["YMULT"] + h["YZERO"]
    assert np.array_equal(record.volts, expected)


def check_against_csvs(record, scaled, raw):
    """Every field of both CSVs is the text of its array element."""
    rows = len(record.index)
    scaled_rows, raw_rows = csv_rows(scaled), csv_rows(raw)
    assert len(scaled_rows) == rows and len(raw_rows) == rows
    step = 2 if record.envelope else 1
    volts = record.volts.reshape(rows, step)
    samples = record.samples.reshape(rows, step)
    for k in range(rows):
        assert scaled_rows[k] == [number_text(record.time[k]).encode()] + [
            number_text(v).encode() for v in volts[k]], k
        assert raw_rows[k] == [str(record.index[k]).encode()] + [
            str(s).encode() for s in samples[k]], k


def test_read_and_convert_are_the_command(case, tmp_path):
    source, error = case
    commands = {raw: run_command(source, tmp_path / f"command-{raw}.csv", raw) for raw in (0, 1)}
    for raw, command in commands.items():
        mine = tmp_path / f"module-{raw}.csv"
        if error is None:
            assert command.status == 1
            assert wfconv.convert(source, mine, raw=bool(raw)) is None
        else:
            assert command.status == 0
            with pytest.raises(error) as raised:
                wfconv.convert(source, mine, raw=bool(raw))
            assert str(raised.value) == error_line(command.console)
        assert mine.read_bytes() == command.csv

    if error is None:
        record = wfconv.read(source)
    else:
        with pytest.raises(error) as raised:
            wfconv.read(source)
        assert str(raised.value) == error_line(commands[0].console)
        if error is not wfconv.ShortInputError:
            assert not hasattr(raised.value, "record")
            return
        record = raised.value.record
        assert record.samples.base is None  # the rows read, in a buffer their size
    check_columns(record, len(csv_rows(commands[0].csv)))
    check_against_csvs(record, commands[0].csv, commands[1].csv)


def test_header_values_are_the_commands_report(tmp_path):
    """The header dict holds the six values by keyword, as the raw run's report lists them."""
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt="1500.7", xincr="1.5D-3", yoff="-3"),
                                   SAMPLES[:1500]))
    record = wfconv.read(source)
    assert record.header == {"XINCR": 1.5e-3, "PT_OFF": 250.0, "YMULT": 0.04, "YOFF": -3.0,
                             "YZERO": 0.0, "NR_PT": 1500}
    assert [type(v) for v in record.header.values()] == [float] * 5 + [int]
    assert record.envelope is False and len(record) == 1500
    report = run_command(source, tmp_path / "a.csv", raw=True).console.decode().splitlines()
    h = record.header
    for line in (f"XIncr:{number_text(h['XINCR'])}", f"YOff :{number_text(h['YOFF'])}",
                 f"Ptoff:{number_text(h['PT_OFF'])}", f"Number of samples:{h['NR_PT']}"):
        assert line in report


def test_arrays_are_made_once(tmp_path):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(envelope=True), SAMPLES[:500]))
    record = wfconv.read(source)
    for name in ("samples", "index", "time", "volts", "header"):
        assert getattr(record, name) is getattr(record, name), name
    # The samples lie in one buffer of their own, not a view of a larger one.
    assert record.samples.base is None
    assert record.samples.flags.c_contiguous


def test_a_record_as_the_output_is_refused_and_kept(tmp_path):
    first, second = tmp_path / "a.dat", tmp_path / "b.dat"
    first.write_bytes(make_record(header_text(), SAMPLES[:500]))
    second.write_bytes(make_record(header_text(), SAMPLES[500:1000]))
    command = run_command(first, second)
    for target in (second, first):  # another record, and the input itself
        with pytest.raises(wfconv.OpenError) as raised:
            wfconv.convert(first, target)
        assert str(raised.value) == error_line(run_command(first, target).console)
    assert command.status == 0
    assert second.read_bytes() == make_record(header_text(), SAMPLES[500:1000])
    assert first.read_bytes() == make_record(header_text(), SAMPLES[:500])


# XINCR is 2.0E-6 s: the duration is the samples held times it.
@pytest.mark.parametrize("nr_pt, samples, envelope, start, text", [
    ("500", 500, False, 0, "500 rows, single, 0.001 s"),
    ("501", 502, True, 0, "251 rows, envelope, 0.001004 s"),
    ("500", 300, False, 0, "300 rows, single, 0.0006 s"),  # short: the rows read
    ("400", 150, True, 0, "75 rows, envelope, 0.0003 s"),
    ("500", 500, False, 120, "380 rows from row 120, single, 0.00076 s"),
])
def test_repr_tells_name_rows_layout_and_duration(tmp_path, nr_pt, samples, envelope, start,
                                                   text):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt=nr_pt, envelope=envelope), SAMPLES[:samples]))
    try:
        record = wfconv.read(source, start)
    except wfconv.ShortInputError as error:
        record = error.record
    assert repr(record) == f"<wfconv.Record {str(source)!r}: {text}>"
    with open(source, "rb") as file:
        record = wfconv.read(io.BytesIO(file.read()), start, 10)
    assert repr(record).startswith("<wfconv.Record None: 10 rows")
