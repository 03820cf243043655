"""Records bigger than memory: the header alone, a part of the rows (passed over by a seek where
the source can seek, read through where it cannot), and the columns made only when asked for."""

import os
import threading
import tracemalloc

import numpy as np
import pytest

import wfconv
from conftest import header_text, make_record

# Past the reader's 64 KiB buffer, so that a start beyond it is a seek of the file.
SAMPLES = bytes((n * 37 + 11 + n // 251) % 256 for n in range(300_000))
COLUMNS = ("samples", "index", "time", "volts")


def test_read_header_gives_the_values_rows_and_layout_without_the_samples(tmp_path):
    source = tmp_path / "a.dat"
    # Short of its samples: a read would raise, the header alone does not look at them.
    source.write_bytes(make_record(header_text(nr_pt="4999", envelope=True), SAMPLES[:10]))
    header = wfconv.read_header(source)
    with pytest.raises(wfconv.ShortInputError) as raised:
        wfconv.read(source)
    assert header == raised.value.record.header
    assert header["NR_PT"] == 4999 and type(header["NR_PT"]) is int
    assert header.rows == 2500 and header.envelope is True
    assert list(header) == ["XINCR", "PT_OFF", "YMULT", "YOFF", "YZERO", "NR_PT"]


@pytest.mark.parametrize("data, error", [
    (header_text()[:300], wfconv.NotARecordError),
    (header_text().ljust(600, b" "), wfconv.NoSampleBlockError),
])
def test_read_header_raises_as_read_does(tmp_path, data, error):
    source = tmp_path / "a.dat"
    source.write_bytes(data)
    with pytest.raises(error) as by_read:
        wfconv.read(source)
    with pytest.raises(error) as by_header:
        wfconv.read_header(source)
    assert str(by_header.value) == str(by_read.value)
    with pytest.raises(FileNotFoundError):
        wfconv.read_header(tmp_path / "missing.dat")


# (NR_PT, envelope, samples in the file, start, count)
PARTS = [
    ("5000", False, 5000, 0, None),
    ("5000", False, 5000, 1234, 100),
    ("5000", False, 5000, 4990, 100),   # count past the end: to the end
    ("5000", False, 5000, 5000, None),  # at the end: no rows
    ("5000", False, 5000, 9000, 5),     # past the end: no rows
    ("5000", False, 5000, 17, 0),
    ("4999", True, 5000, 7, 1000),      # pairs: start and count in rows
    ("4999", True, 5000, 2499, None),   # the odd count's last pair
    ("300000", False, 300_000, 200_001, 70_000),  # beyond the first buffer
    ("299999", True, 300_000, 100_003, None),
    ("300000", False, 250_000, 200_001, None),    # short: to where the input ends
]


def whole_and_part(source, start, count):
    return wfconv.read(source), wfconv.read(source, start, count)


def check_part(whole, part, start, count):
    end = len(whole) if count is None else min(len(whole), start + count)
    assert len(part) == max(0, end - start)
    for name in COLUMNS:
        assert np.array_equal(getattr(part, name), getattr(whole, name)[start:end]), name
        assert getattr(part, name).dtype == getattr(whole, name).dtype
    assert part.header == whole.header and part.envelope == whole.envelope


@pytest.mark.parametrize("nr_pt, envelope, held, start, count", PARTS)
def test_a_part_equals_the_same_slice_of_a_whole_read(tmp_path, nr_pt, envelope, held, start,
                                                      count):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt=nr_pt, envelope=envelope), SAMPLES[:held]))
    try:
        whole, part = whole_and_part(source, start, count)
    except wfconv.ShortInputError:
        whole = wfconv.read(source, 0, held)
        with pytest.raises(wfconv.ShortInputError) as raised:
            wfconv.read(source, start, count)
        part = raised.value.record
    check_part(whole, part, start, count)
    assert part.start == min(start, len(whole))


def test_a_part_through_a_pipe_is_read_through_to_its_start(tmp_path):
    """A pipe cannot seek: the rows before start are read and passed over."""
    source = tmp_path / "a.dat"
    data = make_record(header_text(nr_pt="200000"), SAMPLES[:200_000])
    source.write_bytes(data)
    reader, writer = os.pipe()

    def write_all():
        with os.fdopen(writer, "wb") as pipe:
            pipe.write(data)

    thread = threading.Thread(target=write_all)
    thread.start()
    try:
        part = wfconv.read(f"/proc/self/fd/{reader}", 150_001)  # to the end: the writer ends
    finally:
        thread.join(timeout=60)
        os.close(reader)
    check_part(wfconv.read(source), part, 150_001, None)


@pytest.mark.parametrize("start, rows", [(0, 2000), (1500, 500), (4000, 0)])
def test_a_part_of_a_short_record_keeps_the_rows_there(tmp_path, start, rows):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(nr_pt="5000"), SAMPLES[:2000]))
    with pytest.raises(wfconv.ShortInputError) as raised:
        wfconv.read(source, start)
    assert len(raised.value.record) == rows
    check_part(wfconv.read(source, 0, 2000), raised.value.record, start, None)
    assert len(wfconv.read(source, start, 2000 - start if start < 2000 else 0)) == rows


@pytest.mark.parametrize("start, count, error", [
    (-1, None, ValueError), (0, -5, ValueError), ("3", None, TypeError), (0, 1.5, TypeError),
])
def test_bounds_must_be_whole_and_not_negative(tmp_path, start, count, error):
    source = tmp_path / "a.dat"
    source.write_bytes(make_record(header_text(), SAMPLES[:500]))
    with pytest.raises(error):
        wfconv.read(source, start, count)


def traced_peak(action):
    tracemalloc.start()
    try:
        result = action()
        return result, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_the_columns_are_made_when_first_asked_for(tmp_path):
    rows = 1 << 20
    source = tmp_path / "big.dat"
    source.write_bytes(make_record(header_text(nr_pt=str(rows)), SAMPLES * (rows // 5000 + 1))
                       [:512 + 3 + 7 + rows])
    record, peak = traced_peak(lambda: wfconv.read(source))
    assert peak < rows * 2  # the samples, not the 8-byte columns
    for name, size in (("time", 8), ("volts", 8), ("index", 8)):
        column, peak = traced_peak(lambda name=name: getattr(record, name))
        assert rows * size <= peak < rows * (size + 1), name
        assert getattr(record, name) is column  # made once
    whole = wfconv.read(source)
    for name in COLUMNS:
        assert np.array_equal(getattr(whole, name), getattr(record, name)), name
