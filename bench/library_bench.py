#!/usr/bin/python3
"""Times libwfconv from C (bench/library_bench.c, built here against the build tree's library)
and prints a Markdown table:

  convert   wfconv_convert in a process of its own against the command itself, on the same
            record of 10 million samples, each layout, an overwritten CSV on tmpfs;
  read      every row's samples, time and volts read into the caller's buffers (new ones, new
            ones advised for huge pages as numpy's new arrays are, and reused ones), against the
            numpy lines a user writes (np.fromfile at the sample offset, then
            (s - YOFF) * YMULT + YZERO and (i - PT_OFF) * XINCR in float64, the header values
            known), same record;
  pieces    a record of 10^9 samples walked in pieces of 10^6 rows: the peak resident memory
            beyond what the process held before opening it and beyond the caller's buffers.

  bench/library_bench.py [BUILD_FOLDER]   (build/release unless given)
  RUNS=n   runs of each timing (15 by default); medians of runs that take turns
  BIG=folder   where the 10^9-sample record (1 GB) is made ($TMPDIR or /tmp unless given)

Needs the release build (cmake --workflow --preset release), a C compiler (cc) and numpy.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import BUILD, COMMAND, GENERATOR, ROOT, numpy_read, runs_asked

RUNS = runs_asked(15)
COUNT = 10_000_000
BIG_COUNT = 1_000_000_000
PIECE = 1_000_000
# The values make_waveform writes unless told otherwise, and the ones given to it here.
HEADER = {"XINCR": 4e-6, "PT_OFF": 2500.0, "YMULT": 0.04, "YOFF": 14.0, "YZERO": 0.5,
          "NR_PT": COUNT}


def build_caller(folder):
    program = os.path.join(folder, "library_bench")
    subprocess.run(["cc", "-std=c99", "-O2", "-I" + os.path.join(ROOT, "capi"),
                    os.path.join(ROOT, "bench/library_bench.c"), "-L" + os.path.join(BUILD, "capi"),
                    "-lwfconv", "-Wl,-rpath," + os.path.join(BUILD, "capi"), "-o", program],
                   check=True)
    return program


def make_record(path, count, envelope=False):
    arguments = [GENERATOR] + (["-e"] if envelope else []) + [
        "-x", "4e-6", "-p", "2500", "-m", "0.04", "-o", "14", "-z", "0.5", str(count), path]
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)


def process_seconds(arguments, expected_status):
    start = time.perf_counter()
    status = subprocess.run(arguments, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status != expected_status:
        sys.exit(f"{arguments}: status {status}")
    return elapsed


def huge_page_faults():
    """The kernel's counts of huge pages given at a page fault and refused (fallen back from)."""
    counts = {}
    try:
        with open("/proc/vmstat") as f:
            for line in f:
                name, value = line.split()
                if name in ("thp_fault_alloc", "thp_fault_fallback"):
                    counts[name] = int(value)
    except OSError:
        pass
    return counts.get("thp_fault_alloc", 0), counts.get("thp_fault_fallback", 0)


def main():
    fast = "/dev/shm" if os.path.isdir("/dev/shm") else None
    rows = []
    with tempfile.TemporaryDirectory(dir=fast) as folder:
        caller = build_caller(folder)
        # The reads first: timed after the conversions, the numpy lines took 0.069 to 0.076 s
        # here against 0.029 to 0.031 s before them. Its new arrays are advised for huge pages,
        # which the kernel may by then have fewer of to give.
        record = os.path.join(folder, "single.dat")
        make_record(record, COUNT)
        hows = (("new", "new buffers"), ("huge", "new buffers advised for huge pages"),
                ("reused", "buffers reused"))
        library, numpy_runs = {how: [] for how, _ in hows}, []
        given = refused = 0
        for _ in range(RUNS):
            before = huge_page_faults()
            start = time.perf_counter()
            arrays = numpy_read(record, HEADER)
            numpy_runs.append(time.perf_counter() - start)
            after = huge_page_faults()
            given, refused = given + after[0] - before[0], refused + after[1] - before[1]
            del arrays
            for how, _ in hows:
                out = subprocess.run([caller, "read", record, "2", how], check=True,
                                     capture_output=True, text=True).stdout
                # The second run: for reused buffers, the one with them touched.
                library[how].append(float(out.split()[1]))
        b = statistics.median(numpy_runs)
        for how, words in hows:
            rows.append((f"`wfconv_read_rows`, samples, time and volts, {words}",
                         "the numpy lines", statistics.median(library[how]), b))

        csv = os.path.join(folder, "out.csv")
        for name, envelope, raw in (("scaled single", False, False), ("raw single", False, True),
                                    ("scaled envelope", True, False), ("raw envelope", True, True)):
            record = os.path.join(folder, "envelope.dat" if envelope else "single.dat")
            if not os.path.exists(record):
                make_record(record, COUNT, envelope)
            library, command = [], []
            for _ in range(RUNS):
                library.append(process_seconds(
                    [caller, "convert", record, csv] + (["raw"] if raw else []), 0))
                command.append(process_seconds(
                    [COMMAND] + (["-u"] if raw else []) + [record, csv], 1))
            a, b = statistics.median(library), statistics.median(command)
            rows.append((f"`wfconv_convert`, {name}", "the command", a, b))

    print(f"(the numpy lines' new arrays were given {given} huge pages, refused {refused}, "
          f"over {RUNS} runs)\n")
    print("| what | against | libwfconv s | against s | ratio |")
    print("|---|---|---:|---:|---:|")
    for what, against, a, b in rows:
        print(f"| {what} | {against} | {a:.3f} | {b:.3f} | {a / b:.2f} |")

    with tempfile.TemporaryDirectory(dir=os.environ.get("BIG")) as folder:
        caller = build_caller(folder)
        record = os.path.join(folder, "big.dat")
        make_record(record, BIG_COUNT)
        fields = subprocess.run([caller, "pieces", record, str(PIECE)], check=True,
                                capture_output=True, text=True).stdout.split()
        values = dict(zip(fields[0::2], fields[1::2]))
        before, peak, buffers = (int(values[k]) for k in ("peak_before_kib", "peak_kib",
                                                          "buffers_kib"))
        print(f"\n{values['rows']} rows in pieces of {PIECE}: {values['seconds']} s; peak RSS "
              f"{peak} KiB, {before} KiB before opening, caller's buffers {buffers} KiB: "
              f"{peak - before - buffers} KiB beyond them")


if __name__ == "__main__":
    main()
