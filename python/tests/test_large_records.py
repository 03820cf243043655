"""Records larger than the first sample buffer (64 MiB), read whole or cut short past it, and a
large conversion during which the other Python threads run."""

import threading
import time

import numpy as np
import pytest

import wfconv
from conftest import header_text

FIRST_BUFFER = 64 << 20
COUNT = 70_000_000


@pytest.fixture(name="samples", scope="module")
def fixture_samples():
    # Bytes without a period, so that a block read into the wrong place of the buffer shows.
    return np.random.default_rng(70).integers(0, 256, COUNT, dtype=np.uint8)


@pytest.fixture(name="scratch")
def fixture_scratch(tmp_path):
    """A folder whose large files are removed as soon as the test ends."""
    yield tmp_path
    for path in tmp_path.iterdir():
        path.unlink()


def write_record(path, nr_pt, samples):
    """A record of NR_PT nr_pt whose sample block holds the bytes of `samples`."""
    digits = str(nr_pt).encode()
    with open(path, "wb") as f:
        f.write(header_text(nr_pt=str(nr_pt)).ljust(512, b" ") + b"#" + str(len(digits)).encode()
                + digits)
        f.write(memoryview(samples))


def test_a_record_past_the_first_buffer_is_read_whole(samples, scratch):
    source = scratch / "large.dat"
    write_record(source, COUNT, samples)
    record = wfconv.read(source)
    assert len(record) == COUNT and record.samples.shape == (COUNT,)
    assert np.array_equal(record.samples.view(np.uint8), samples)
    assert record.samples.base is None  # one buffer of its own, grown in place
    h = record.header
    last = record.samples[-3:].astype(np.float64)
    assert np.array_equal(record.volts[-3:], (last - h["YOFF"]) * h["YMULT"] + h["YZERO"])
    assert record.index[-1] == COUNT - 1


@pytest.mark.parametrize("present", [FIRST_BUFFER + 1, FIRST_BUFFER + 2_345_679])
def test_a_record_cut_short_past_the_first_buffer_keeps_its_rows(samples, scratch, present):
    source = scratch / "short.dat"
    write_record(source, COUNT, samples[:present])
    with pytest.raises(wfconv.ShortInputError) as raised:
        wfconv.read(source)
    assert str(raised.value) == "*** Error - read data points."
    rows = raised.value.record
    assert len(rows) == present and rows.samples.shape == (present,)
    assert np.array_equal(rows.samples.view(np.uint8), samples[:present])
    assert rows.samples.base is None


def test_a_conversion_lets_other_threads_run(samples, scratch):
    """A heartbeat thread ticks every millisecond, and counts the ticks it makes while a large
    conversion runs: a conversion of this size lasts a hundred ticks or more, and one holding
    the interpreter's lock lets it tick at most at its start."""
    source = scratch / "large.dat"
    count = 30_000_000
    write_record(source, count, samples[:count])
    state = {"converting": False, "ticks": 0}
    stop = threading.Event()

    def heartbeat():
        while not stop.is_set():
            time.sleep(0.001)
            if state["converting"]:
                state["ticks"] += 1

    beat = threading.Thread(target=heartbeat)
    beat.start()
    try:
        state["converting"] = True
        wfconv.convert(source, scratch / "large.csv")
        state["converting"] = False
    finally:
        stop.set()
        beat.join(timeout=60)
    assert (scratch / "large.csv").stat().st_size > count * 10
    assert state["ticks"] >= 20, f"only {state['ticks']} ticks while the conversion ran"
