#!/usr/bin/python3
"""Times the module's data calls against what a Python user does instead, and prints Markdown:

  read        wfconv.read(path) with time and volts touched, at 1e6, 1e7 and 1e8 samples,
              against the numpy lines (np.fromfile at the sample offset, the two formulas);
  header      wfconv.read_header(path) against opening the file and reading 512 bytes;
  walk        a 2e9-sample record (a sparse file under /tmp, deleted after) walked in pieces of
              1e6 rows by wfconv.read(path, start, count), against np.fromfile of the same
              pieces from one open file: median time, and the largest peak resident memory
              beyond its interpreter, each walk in a fresh interpreter;
  bytesio     wfconv.read of a BytesIO against the same record from its file (1e7 samples);
  fresh       what fresh arrays on every access would cost: a copy of volts and time, against
              the shared read-only arrays' access (1e7 samples).

  PYTHONPATH=build/release/python bench/python_data_bench.py [BUILD_FOLDER]
  RUNS=n      runs of each measurement (7 by default); medians of runs that take turns
  WALK=n      samples of the walked record (2e9 by default)
"""

import io
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

import wfconv
from bench_common import GENERATOR, medians, numpy_read, runs_asked, sample_offset

RUNS = runs_asked(7)
WALK = int(float(os.environ.get("WALK", "2e9")))
PIECE = 1_000_000


def module_read(source):
    record = wfconv.read(source)
    return record.samples, record.time, record.volts


def open_and_read_512(path):
    with open(path, "rb") as f:
        return f.read(512)


def make_record(path, count):
    subprocess.run([GENERATOR, "-p", str(count // 2), str(count), path], check=True,
                   stdout=subprocess.DEVNULL)


def make_sparse_record(path, count):
    """A record of `count` zero samples whose sample block is a hole: no disk taken."""
    text = (f"wfconv bench record\r\nXINCR 1.0E-9\r\nPT_OFF {count // 2}\r\nYMULT 0.04\r\n"
            f"YOFF 0\r\nYZERO 0\r\nNR_PT {count}\r\n").encode()
    digits = str(count).encode()
    with open(path, "wb") as f:
        f.write(text.ljust(512, b" ") + b"#" + str(len(digits)).encode() + digits)
        f.truncate(f.tell() + count)


WALKERS = {
    "wfconv": """
record = wfconv.read(path, 0, 0)
rows = record.header.rows
for first in range(0, rows, piece):
    part = wfconv.read(path, first, piece)
    total += int(part.samples[-1]) {touch}
""",
    "numpy": """
with open(path, "rb") as f:
    f.seek(offset)
    while True:
        part = np.fromfile(f, dtype=np.int8, count=piece)
        if len(part) == 0:
            break
        total += int(part[-1]) {touch_numpy}
""",
}


def walk(kind, path, touch):
    """Walks the record in a fresh interpreter; returns its seconds and its peak resident memory
    beyond the interpreter with numpy and wfconv imported, in KiB."""
    body = WALKERS[kind].format(
        touch="; part.volts" if touch else "",
        touch_numpy="; (part - 0.0) * 0.04 + 0.0" if touch else "")
    child = f"""
import time, numpy as np, wfconv
def high_water():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
path, piece, offset, total = {path!r}, {PIECE}, {sample_offset(path)}, 0
before = high_water()
start = time.perf_counter()
{body}
print(time.perf_counter() - start, high_water() - before)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, check=True,
                         text=True).stdout.split()
    return float(out[0]), int(out[1])


def main():
    if not os.access(GENERATOR, os.X_OK):
        sys.exit(f"missing {GENERATOR}: build with 'cmake --workflow --preset release'")
    rows = []
    notes = []
    with tempfile.TemporaryDirectory(dir="/dev/shm") as scratch:
        for count in (10**6, 10**7, 10**8):
            path = os.path.join(scratch, f"r{count}.dat")
            make_record(path, count)
            header = wfconv.read_header(path)
            mine, theirs = module_read(path), numpy_read(path, header)
            assert all(np.array_equal(a, b) for a, b in zip(mine, theirs))
            del mine, theirs
            runs = RUNS if count < 10**8 else max(3, RUNS // 2)
            read_s, numpy_s = medians([lambda: module_read(path),
                                       lambda: numpy_read(path, header)], runs)
            rows.append((f"read {count:.0e} samples, time and volts touched", "numpy lines",
                         read_s, numpy_s))
            if count == 10**7:
                data = open(path, "rb").read()  # pylint: disable=consider-using-with
                bytesio_s, file_s = medians([lambda: module_read(io.BytesIO(data)),
                                             lambda: module_read(path)], RUNS)
                rows.append(("read 1e+07 from a BytesIO", "the same from its file", bytesio_s,
                             file_s))
                record = wfconv.read(path)
                record.time, record.volts  # pylint: disable=pointless-statement
                fresh_s, shared_s = medians([lambda: (record.volts.copy(), record.time.copy()),
                                             lambda: (record.volts, record.time)], RUNS)
                rows.append(("fresh time and volts (a copy each access)", "shared, read-only",
                             fresh_s, shared_s))
                header_s, plain_s = medians([lambda: wfconv.read_header(path),
                                             lambda: open_and_read_512(path)], RUNS * 200)
                rows.append(("read_header", "open + read 512 bytes", header_s, plain_s))
            os.unlink(path)

    with tempfile.TemporaryDirectory(dir="/tmp") as scratch:
        path = os.path.join(scratch, "walk.dat")
        make_sparse_record(path, WALK)
        for touch in (False, True):
            # Each walker in turn, each first in turn: the first walk after the file is made
            # finds its extents cold.
            runs = {"wfconv": [], "numpy": []}
            for run in range(max(3, RUNS // 2)):
                for kind in (("wfconv", "numpy") if run % 2 == 0 else ("numpy", "wfconv")):
                    runs[kind].append(walk(kind, path, touch))
            mine_s = statistics.median(t for t, _ in runs["wfconv"])
            numpy_s = statistics.median(t for t, _ in runs["numpy"])
            mine_kib = max(k for _, k in runs["wfconv"])
            numpy_kib = max(k for _, k in runs["numpy"])
            what = f"walk {WALK:.0e} samples by 1e6 rows" + (", volts made" if touch else "")
            rows.append((what, "np.fromfile pieces" + (", volts made" if touch else ""), mine_s,
                         numpy_s))
            notes.append(f"{what}: peak memory beyond the interpreter {mine_kib / 1024:.1f} MiB "
                         f"(np.fromfile pieces: {numpy_kib / 1024:.1f} MiB)")

    print("| what | against | wfconv s | against s | ratio |")
    print("|---|---|---:|---:|---:|")
    for what, against, mine_s, other_s in rows:
        print(f"| {what} | {against} | {mine_s:.6f} | {other_s:.6f} | {mine_s / other_s:.2f} |")
    print()
    for note in notes:
        print(f"- {note}")
    print(f"- {RUNS} runs, {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
