"""The one table of outcomes, laid out by the project's own tool, run through the module: each
case's exception class, message line and system error, for convert and (where the output plays
no part) read."""

import errno
import os
import subprocess

import pytest

import wfconv

TOOL = os.environ.get("WFCONV_OUTCOME_CASES", "")

# The exception of each outcome kind; None for a conversion.
EXCEPTIONS = {
    "CONVERTED": None,
    "INPUT_NOT_OPENED": wfconv.OpenError,
    "OUTPUT_REFUSED": wfconv.OpenError,
    "NOT_A_RECORD": wfconv.NotARecordError,
    "NO_SAMPLE_BLOCK": wfconv.NoSampleBlockError,
    "SHORT_INPUT": wfconv.ShortInputError,
    "WRITE_FAILED": wfconv.WriteError,
    "OUT_OF_MEMORY": wfconv.OutOfMemoryError,
}


def laid_out_cases(folder):
    if not TOOL:
        pytest.skip("WFCONV_OUTCOME_CASES names no tool")
    table = subprocess.run([TOOL, os.fspath(folder)], check=True, capture_output=True, timeout=60)
    cases = []
    for line in table.stdout.decode("utf-8", "surrogateescape").splitlines():
        name, source, output, kind, message, os_error, file, reads_too, rows = line.split("\t")
        cases.append(dict(name=name, source=source, output=output, kind=kind, message=message,
                          os_error=int(os_error), file=file, reads_too=reads_too == "1",
                          rows=int(rows)))
    assert cases, "the tool laid out no case"
    return cases


def check_raised(raised, case):
    expected = EXCEPTIONS[case["kind"]]
    assert type(raised.value).__mro__[1] is expected or type(raised.value) is expected
    assert str(raised.value) == case["message"]
    if isinstance(raised.value, OSError):
        if case["os_error"] == 0:
            assert raised.value.errno is None
        else:
            assert raised.value.errno == case["os_error"]
            assert raised.value.strerror == os.strerror(case["os_error"])
        if case["file"] != "NONE":
            shown = case["source"] if case["file"] == "INPUT" else case["output"]
            assert raised.value.filename == shown


def test_convert_comes_to_each_cases_outcome(tmp_path):
    for case in laid_out_cases(tmp_path):
        if case["kind"] == "CONVERTED":
            assert wfconv.convert(case["source"], case["output"]) is None
            continue
        with pytest.raises(EXCEPTIONS[case["kind"]]) as raised:
            wfconv.convert(case["source"], case["output"])
        check_raised(raised, case)


def test_read_comes_to_the_conversions_outcome(tmp_path):
    for case in laid_out_cases(tmp_path):
        if not case["reads_too"]:
            continue
        if case["kind"] == "CONVERTED":
            assert len(wfconv.read(case["source"])) == case["rows"]
            continue
        with pytest.raises(EXCEPTIONS[case["kind"]]) as raised:
            wfconv.read(case["source"])
        check_raised(raised, case)
        if case["kind"] == "SHORT_INPUT":
            assert len(raised.value.record) == case["rows"]


def test_the_system_errors_are_the_builtin_opens(tmp_path):
    # A missing record is caught as the built-in open's failure for the same name is.
    case = next(c for c in laid_out_cases(tmp_path) if c["name"] == "missing")
    assert case["os_error"] == errno.ENOENT
    with pytest.raises(FileNotFoundError):
        wfconv.read(case["source"])
