"""Following a read or a conversion with progress=, and stopping one: by an exception the progress
callable raises, or by Ctrl-C on the main thread, also while the input is a FIFO that no writer
has opened yet."""

import os
import subprocess
import sys
import textwrap

import pytest

import wfconv
from conftest import header_text, make_record

ROWS = 2_000_000


@pytest.fixture(name="record", scope="module")
def fixture_record(tmp_path_factory):
    path = tmp_path_factory.mktemp("follow") / "long.dat"
    path.write_bytes(make_record(header_text(nr_pt=str(ROWS)), bytes(k % 251 for k in range(ROWS))))
    return path


@pytest.mark.parametrize("call", ["read", "convert"])
def test_progress_rises_to_the_rows_done(record, tmp_path, call):
    told = []
    if call == "read":
        rows = len(wfconv.read(record, progress=lambda done, expected: told.append((done, expected))))
    else:
        wfconv.convert(record, tmp_path / "out.csv",
                       progress=lambda done, expected: told.append((done, expected)))
        rows = (tmp_path / "out.csv").read_bytes().count(b"\n")
    assert rows == ROWS
    assert len(told) > 1
    done = [d for d, _ in told]
    assert done == sorted(done)
    assert told[-1] == (ROWS, ROWS)
    assert {expected for _, expected in told} == {ROWS}


class Enough(Exception):
    pass


@pytest.mark.parametrize("call", ["read", "convert"])
def test_an_exception_from_progress_stops_and_is_raised(record, tmp_path, call):
    told = []

    def progress(done, expected):
        told.append(done)
        raise Enough()

    out = tmp_path / "out.csv"
    with pytest.raises(Enough):
        if call == "read":
            wfconv.read(record, progress=progress)
        else:
            wfconv.convert(record, out, progress=progress)
    assert len(told) == 1, "no call after the one that raised"
    if call == "convert":
        kept = out.read_bytes()
        assert kept.count(b"\n") < ROWS and (kept == b"" or kept.endswith(b"\r\n"))
    # The module is as before: the next call converts.
    wfconv.convert(record, out)
    assert out.read_bytes().count(b"\n") == ROWS


def test_progress_must_be_callable(record, tmp_path):
    with pytest.raises(TypeError):
        wfconv.convert(record, tmp_path / "out.csv", progress=3)
    with pytest.raises(TypeError):
        wfconv.read(record, 0, None, 3)  # progress is a keyword


def run_child(script, *arguments):
    """Runs script in a new interpreter with the module; returns its status and output."""
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, arguments)],
                           env=os.environ, capture_output=True, timeout=120, text=True,
                           check=False)
    return child.returncode, child.stdout + child.stderr


@pytest.mark.parametrize("call", ["read", "convert"])
def test_ctrl_c_stops_a_long_call(tmp_path, call):
    # Ctrl-C arrives during the call, sent by its first progress call as a user's key would be:
    # the call raises KeyboardInterrupt at once, not after reading or writing every row.
    rows = 20_000_000
    record = tmp_path / "long.dat"
    record.write_bytes(make_record(header_text(nr_pt=str(rows)), bytes(rows)))
    status, output = run_child("""
        import signal, sys, wfconv
        call, record, out = sys.argv[1:]
        told = []
        def progress(done, expected):
            told.append(done)
            if len(told) == 1:
                signal.raise_signal(signal.SIGINT)
        try:
            if call == "read":
                wfconv.read(record, progress=progress)
            else:
                wfconv.convert(record, out, progress=progress)
            print("not stopped")
        except KeyboardInterrupt:
            print("stopped after", len(told), "calls")
        """, call, record, tmp_path / "out.csv")
    assert status == 0, output
    words = output.split()
    assert words[:2] == ["stopped", "after"], output
    assert int(words[2]) <= 3, output  # of 20 calls for a read, some 200 for a conversion
    if call == "convert":
        assert (tmp_path / "out.csv").read_bytes().count(b"\n") < rows


def test_ctrl_c_from_another_thread_stops_the_rows(tmp_path):
    # Ctrl-C while the core writes rows and no Python code of the caller's runs: the signal is
    # seen by the core's own look, and the conversion stops with the rows written so far.
    rows = 20_000_000
    record = tmp_path / "long.dat"
    record.write_bytes(make_record(header_text(nr_pt=str(rows)), bytes(rows)))
    out = tmp_path / "out.csv"
    status, output = run_child("""
        import os, signal, sys, threading, wfconv
        record, out = sys.argv[1:]
        def interrupt_once_rows_are_written():
            while not os.path.exists(out) or os.path.getsize(out) == 0:
                pass
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt_once_rows_are_written, daemon=True).start()
        try:
            wfconv.convert(record, out)
            print("not stopped")
        except KeyboardInterrupt:
            print("stopped")
        """, record, out)
    assert (status, output.strip()) == (0, "stopped")
    assert out.read_bytes().count(b"\n") < rows


def test_ctrl_c_stops_the_wait_for_a_fifo_with_no_writer(tmp_path):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    status, output = run_child("""
        import os, signal, sys, threading, wfconv
        fifo, out = sys.argv[1:]
        main = threading.main_thread().native_id
        def interrupt_once_waiting():
            # The main thread waits in the kernel for the FIFO's writer: then Ctrl-C.
            while True:
                with open(f"/proc/self/task/{main}/wchan") as wchan:
                    if "poll" in wchan.read():
                        break
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=interrupt_once_waiting, daemon=True).start()
        try:
            wfconv.convert(fifo, out)
            print("not stopped")
        except KeyboardInterrupt:
            print("stopped")
        """, fifo, tmp_path / "out.csv")
    assert (status, output.strip()) == (0, "stopped")
