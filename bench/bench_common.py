"""What the Python benchmarks share: the build folder (the script's first argument, build/release
unless given) and its programs, the RUNS setting, and medians of timed calls taking turns.
Imports nothing of wfconv, so that a benchmark of the C library alone runs without the module."""

import os
import statistics
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release"))
COMMAND = os.path.join(BUILD, "app/wfconv")
GENERATOR = os.path.join(BUILD, "tools/make_waveform")


def runs_asked(default):
    """The runs of each measurement: RUNS from the environment, else the benchmark's default."""
    return int(os.environ.get("RUNS", str(default)))


def timed(call):
    """Seconds that call() takes, its result freed after the clock stops."""
    start = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def medians(calls, runs):
    """Median seconds of each call over runs rounds, the calls taking turns, each first in turn."""
    times = [[] for _ in calls]
    for run in range(runs):
        order = list(range(len(calls)))
        order = order[run % len(order):] + order[:run % len(order)]
        for k in order:
            times[k].append(timed(calls[k]))
    return [statistics.median(t) for t in times]


def sample_offset(path):
    """The offset of the record's first sample: past the block mark "#", its digit count and
    the digits."""
    with open(path, "rb") as f:
        start = f.read(4096)
    mark = start.index(b"#", 0)
    return mark + 2 + int(start[mark + 1:mark + 2])


def numpy_read(path, header):
    """The numpy lines a user writes, given the header values they parsed by hand."""
    s = np.fromfile(path, dtype=np.int8, count=header["NR_PT"], offset=sample_offset(path))
    volts = (s - header["YOFF"]) * header["YMULT"] + header["YZERO"]
    time_ = (np.arange(len(s)) - header["PT_OFF"]) * header["XINCR"]
    return s, time_, volts
