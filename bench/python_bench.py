#!/usr/bin/python3
"""Times the Python module against what a user would do instead, on records of 10 million
samples, and prints a Markdown table:

  read      wfconv.read(path) with time and volts touched, against the numpy lines a user writes
            (np.fromfile at the sample offset, (s - YOFF) * YMULT + YZERO and
            (i - PT_OFF) * XINCR in float64), and against pandas.read_csv of the command's CSV;
  convert   wfconv.convert against the command itself (a process, as a shell starts it), both
            writing an overwritten CSV on tmpfs;
  pool      four conversions from a four-thread pool against the same four one after another;
  memory    the peak resident memory that read() adds to an interpreter that has imported numpy
            and wfconv, against the bytes of the arrays it returns.

  PYTHONPATH=build/release/python bench/python_bench.py [BUILD_FOLDER]   (build/release unless given)
  RUNS=n   runs of each measurement (9 by default); medians of runs that take turns

Needs the release build (cmake --workflow --preset release) and pandas (python3-pandas).
"""

import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile

import numpy as np

import wfconv
from bench_common import COMMAND, GENERATOR, medians, numpy_read, runs_asked, timed

RUNS = runs_asked(9)
COUNT = 10_000_000


def module_read(path):
    record = wfconv.read(path)
    return record.samples, record.time, record.volts


def command_convert(source, target, raw=False):
    arguments = [COMMAND] + (["-u"] if raw else []) + [source, target]
    status = subprocess.run(arguments, stdout=subprocess.DEVNULL).returncode
    assert status == 1, f"the command failed: {arguments}"


def peak_growth(path):
    """The peak resident memory read() adds, in a fresh interpreter, and the arrays' bytes."""
    child = f"""
import numpy, wfconv
def high_water():  # this process's own peak (ru_maxrss would count the parent's before exec)
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
before = high_water()
record = wfconv.read({path!r}); record.time; record.volts
after = high_water()
arrays = sum(a.nbytes for a in (record.samples, record.index, record.time, record.volts))
print(before, after, arrays)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, check=True,
                         text=True).stdout.split()
    before, after, arrays = (int(v) for v in out)
    return before, after - before, arrays // 1024


def main():
    for tool in (COMMAND, GENERATOR):
        if not os.access(tool, os.X_OK):
            sys.exit(f"missing {tool}: build with 'cmake --workflow --preset release'")
    import pandas  # pylint: disable=import-outside-toplevel

    rows = []
    with tempfile.TemporaryDirectory(dir="/dev/shm") as scratch:
        records = {}
        for kind, flags in (("single", []), ("envelope", ["-e"])):
            path = os.path.join(scratch, f"{kind}_10m.dat")
            subprocess.run([GENERATOR, *flags, "-p", "5000000", str(COUNT), path], check=True,
                           stdout=subprocess.DEVNULL)
            records[kind] = path
        single = records["single"]
        header = wfconv.read(single).header
        # Both routes give the same numbers before anything is timed.
        mine, theirs = module_read(single), numpy_read(single, header)
        assert all(np.array_equal(a, b) for a, b in zip(mine, theirs))
        del mine, theirs

        read_s, numpy_s = medians([lambda: module_read(single),
                                   lambda: numpy_read(single, header)], RUNS)
        csv = os.path.join(scratch, "single.csv")
        command_convert(single, csv)
        pandas_s = statistics.median(
            timed(lambda: pandas.read_csv(csv, header=None)) for _ in range(RUNS))
        rows.append(("read, scaled single", "numpy lines", read_s, numpy_s))
        rows.append(("read, scaled single", "pandas.read_csv of the CSV", read_s, pandas_s))

        for kind, path in records.items():
            for raw in (False, True):
                target = os.path.join(scratch, "out.csv")
                convert_s, command_s = medians([
                    lambda: wfconv.convert(path, target, raw=raw),
                    lambda: command_convert(path, target, raw)], RUNS)
                layout = f"{'raw' if raw else 'scaled'} {kind}"
                rows.append((f"convert, {layout}", "the command", convert_s, command_s))

        targets = [os.path.join(scratch, f"pool{k}.csv") for k in range(4)]

        def sequential():
            for target in targets:
                wfconv.convert(single, target)

        def pooled():
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                list(pool.map(lambda target: wfconv.convert(single, target), targets))

        pool_s, sequential_s = medians([pooled, sequential], RUNS)
        rows.append(("4 converts, 4-thread pool", "the same 4 in turn", pool_s, sequential_s))
        base_kib, growth_kib, arrays_kib = peak_growth(single)

    print("| what | against | wfconv s | against s | ratio |")
    print("|---|---|---:|---:|---:|")
    for what, against, mine_s, other_s in rows:
        print(f"| {what} | {against} | {mine_s:.3f} | {other_s:.3f} | {mine_s / other_s:.2f} |")
    print()
    print(f"read() of {COUNT:,} samples: peak RSS grows by {growth_kib} KiB for arrays of "
          f"{arrays_kib} KiB ({growth_kib / arrays_kib:.3f} of them), over {base_kib} KiB for the "
          f"interpreter with numpy and wfconv imported; {RUNS} runs, {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
