"""Helpers of the module's tests: records made in the test, the command's own run beside the
module's, and the number text the CSV holds, written here from its rule."""

import decimal
import math
import os
import subprocess
from dataclasses import dataclass

import pytest

# The most bytes a test takes in from the command's console: a faulty build fails at once.
CAPTURE_LIMIT = 1 << 20
COMMAND = os.environ.get("WFCONV_BINARY", "")


def header_text(nr_pt="500", xincr="2.0E-6", pt_off="250", ymult="0.04", yoff="14",
                yzero="0", envelope=False, extra=""):
    """The header text of a record, each value as given (so a test may write 1.5D-3)."""
    text = (f"wfconv test record{' Envelope' if envelope else ''}\r\n"
            f"XINCR {xincr}\r\nPT_OFF {pt_off}\r\nYMULT {ymult}\r\nYOFF {yoff}\r\n"
            f"YZERO {yzero}\r\nNR_PT {nr_pt}\r\n{extra}")
    return text.encode("ascii")


def make_record(header, samples, length_digits=None):
    """header, blanks up to the 512-byte block, then '#', the length digits and the samples."""
    block = header.ljust(512, b" ")
    digits = str(len(samples)).encode() if length_digits is None else length_digits
    return block + b"#" + str(len(digits)).encode() + digits + bytes(samples)


@dataclass
class CommandRun:
    status: int
    console: bytes  # after the banner
    csv: bytes | None  # None when no CSV is there


def run_command(source, output, raw=False):
    """Runs the command itself on source into output, as a user would."""
    if not COMMAND:
        pytest.skip("WFCONV_BINARY names no command")
    arguments = [COMMAND] + (["-u"] if raw else []) + [os.fsencode(source), os.fsencode(output)]
    with subprocess.Popen(arguments, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL) as child:
        console = child.stdout.read(CAPTURE_LIMIT + 1)
        assert len(console) <= CAPTURE_LIMIT, "the command's console did not end"
        child.stdout.read()
        status = child.wait(timeout=60)
    banner_end = console.index(b"\n\n", 1) + 2
    csv = None
    if os.path.isfile(output):  # not /dev/full, whose reads never end
        with open(output, "rb") as f:
            csv = f.read(64 << 20)
    return CommandRun(status, console[banner_end:], csv)


def error_line(console):
    """The command's error line, as str(exception) must read."""
    lines = [line for line in console.decode("utf-8", "surrogateescape").splitlines()
             if line.startswith("*** Error - ")]
    return lines[-1] if lines else None


def number_text(value):
    """The CSV's text of a real: six significant digits, halfway up in magnitude after taking
    the value's 16 significant digits, a three-digit exponent below 1e-4 and from 1e6 on, no
    trailing zeros."""
    value = float(value)
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    if value == 0:
        return "0"
    sign = "-" if value < 0 else ""
    digits = decimal.Decimal(f"{abs(value):.15e}")
    exponent = digits.adjusted()
    six = digits.scaleb(-exponent).quantize(decimal.Decimal("1.00000"),
                                            rounding=decimal.ROUND_HALF_UP)
    if six >= 10:
        six = (six / 10).quantize(decimal.Decimal("1.00000"))
        exponent += 1
    if exponent < -4 or exponent >= 6:
        mantissa = f"{six:.5f}".rstrip("0").rstrip(".")
        return f"{sign}{mantissa}e{'-' if exponent < 0 else '+'}{abs(exponent):03d}"
    places = 5 - exponent
    text = f"{six.scaleb(exponent):.{places}f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return sign + text


def csv_rows(csv):
    """The fields of every row of a CSV, each row ended by CR LF."""
    assert csv == b"" or csv.endswith(b"\r\n")
    return [line.split(b",") for line in csv.split(b"\r\n")[:-1]]
