"""Memory running out inside read() and convert(): through a preloaded shim, every allocation
of the calling thread from the n-th on fails, n from 1 to 60, counted from just before the call.
Each run is a process of its own, on the thread that imported the module and on a pool's thread
that never called it before. Every run must end with the memory failure, or with the normal
result where the failed allocations did not matter, and the interpreter alive after it: never a
signal, never an abort, never text on standard error."""

import concurrent.futures
import os
import subprocess
import sys

import pytest

from conftest import header_text, make_record, run_command

SHIM = os.environ.get("WFCONV_FAILING_ALLOCATIONS", "")
FIRST_FAILING = range(1, 61)
SAMPLES = bytes(s % 256 for s in range(-50, 50))  # negative and positive samples
RECORD = make_record(header_text(nr_pt=str(len(SAMPLES))), SAMPLES)

# Arms the shim, makes the one call, stops failing, then tells how the call ended and reads the
# record once more: the interpreter and the module still work.
CHILD = r"""
import concurrent.futures, ctypes, os, sys
with open("/proc/self/maps") as maps:
    # As with Debian's python3: the C++ library comes with the first extension that needs it,
    # and its thread-local data is then made for each thread only when first used.
    assert "libstdc++" not in maps.read(), "the C++ library is loaded before the module"
import wfconv
shim = ctypes.CDLL(os.environ["WFCONV_FAILING_ALLOCATIONS"])
shim.wfconv_fail_allocations_from.argtypes = [ctypes.c_long]
shim.wfconv_stop_failing.restype = ctypes.c_long
operation, place, first, source, output = sys.argv[1:]

def call():
    shim.wfconv_fail_allocations_from(int(first))
    try:
        result = wfconv.read(source) if operation == "read" else wfconv.convert(source, output)
    except BaseException as error:
        failed = shim.wfconv_stop_failing()
        return f"{type(error).__name__}|{error}|{failed}"
    failed = shim.wfconv_stop_failing()
    if operation == "read":
        return f"done|{len(result)} {result.samples.tobytes().hex()}|{failed}"
    return f"done|{result}|{failed}"

if place == "pool":
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        outcome = pool.submit(call).result()
else:
    outcome = call()
print(outcome)
print(len(wfconv.read(source)))
"""

MEMORY_TEXT = "*** Error - unable to allocate memory?"


def run_child(operation, place, first, source, output):
    output.unlink(missing_ok=True)
    env = dict(os.environ, LD_PRELOAD=SHIM)
    run = subprocess.run([sys.executable, "-c", CHILD, operation, place, str(first), source,
                          output], env=env, capture_output=True, timeout=60, check=False)
    csv = output.read_bytes() if output.exists() else None
    return run, csv


@pytest.mark.parametrize("place", ["importing thread", "pool"])
@pytest.mark.parametrize("operation", ["read", "convert"])
def test_memory_running_out_raises_and_the_interpreter_lives(operation, place, tmp_path):
    if not SHIM:
        pytest.skip("no allocation-failing shim on this platform")
    source = tmp_path / "small.dat"
    source.write_bytes(RECORD)
    reference = run_command(source, tmp_path / "reference.csv").csv
    expected_read = f"{len(SAMPLES)} {SAMPLES.hex()}"
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        runs = list(pool.map(lambda first: run_child(operation, place, first, source,
                                                     tmp_path / f"out{first}.csv"),
                             FIRST_FAILING))
    kinds = []
    for first, (run, csv) in zip(FIRST_FAILING, runs):
        what = f"{operation}, {place}, allocations failing from number {first} on"
        assert run.returncode == 0, f"{what}: status {run.returncode}: {run.stderr[-300:]!r}"
        assert run.stderr == b"", f"{what}: {run.stderr[-300:]!r}"
        outcome, again = run.stdout.decode().splitlines()
        kind, text, failed = outcome.split("|")
        assert again == str(len(SAMPLES)), what
        kinds.append((kind, int(failed)))
        if kind == "done":
            assert text == (expected_read if operation == "read" else "None"), what
            if operation == "convert":
                assert csv == reference, what
        else:
            assert int(failed) > 0, f"{what}: {kind} with no allocation failed"
            assert kind in ("OutOfMemoryError", "MemoryError"), f"{what}: {kind}: {text}"
            if kind == "OutOfMemoryError":
                assert text == MEMORY_TEXT, what
            if operation == "convert":
                assert not csv, f"{what}: the memory failure after rows were written"
    # The sweep reaches the call's own allocations, and runs past the last of them.
    assert kinds[0][0] == "OutOfMemoryError" and kinds[0][1] > 0, kinds[0]
    assert kinds[-1] == ("done", 0), kinds[-1]
