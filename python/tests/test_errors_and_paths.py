"""The exception classes and their texts, the kinds of path taken, the version, and conversions
from several threads at once."""

import concurrent.futures
import errno
import os
import pathlib
import pickle
import subprocess
import sys

import pytest

import wfconv
from conftest import error_line, header_text, make_record, run_command

KINDS = [wfconv.OpenError, wfconv.NotARecordError, wfconv.NoSampleBlockError,
         wfconv.ShortInputError, wfconv.WriteError, wfconv.OutOfMemoryError]


def test_one_base_class_and_the_builtin_each_kind_also_is():
    assert issubclass(wfconv.Error, Exception)
    assert all(issubclass(kind, wfconv.Error) for kind in KINDS)
    assert len(set(KINDS)) == len(KINDS)
    assert issubclass(wfconv.OpenError, OSError) and issubclass(wfconv.WriteError, OSError)
    assert issubclass(wfconv.OutOfMemoryError, MemoryError)
    for kind in KINDS:
        assert kind.__module__ == "wfconv" and kind.__doc__


def test_open_errors_quote_the_name_as_given(tmp_path):
    record = tmp_path / "a.dat"
    record.write_bytes(make_record(header_text(), bytes(500)))
    missing = tmp_path / "nicht da µ.dat"
    with pytest.raises(wfconv.OpenError) as raised:
        wfconv.read(missing)
    assert str(raised.value) == f'*** Error - Unable to open file for input. file: "{missing}".'
    assert str(raised.value) == error_line(run_command(missing, tmp_path / "x.csv").console)
    no_folder = tmp_path / "no" / "such" / "folder.csv"
    with pytest.raises(wfconv.OpenError) as raised:
        wfconv.convert(record, no_folder)
    assert str(raised.value) == f'*** Error - Invalid file name for output file "{no_folder}".'
    assert not (tmp_path / "x.csv").exists()


def test_system_errors_are_the_systems_classes(tmp_path):
    # The error number and the file it concerns, as the system gave them: `except
    # FileNotFoundError` takes a missing record, and str(error) stays the command's message.
    good = tmp_path / "good.dat"
    good.write_bytes(make_record(header_text(), bytes(500)))
    record = tmp_path / "record.dat"
    record.write_bytes(make_record(header_text(), bytes(500)))
    cases = [
        (lambda: wfconv.read(tmp_path / "missing.dat"), FileNotFoundError, errno.ENOENT,
         tmp_path / "missing.dat", None),
        (lambda: wfconv.convert(tmp_path / "missing.dat", tmp_path / "a.csv"), FileNotFoundError,
         errno.ENOENT, tmp_path / "missing.dat", None),
        (lambda: wfconv.convert(good, tmp_path), IsADirectoryError, errno.EISDIR, tmp_path,
         "not opened"),
        (lambda: wfconv.convert(good, tmp_path / "no" / "a.csv"), FileNotFoundError,
         errno.ENOENT, tmp_path / "no" / "a.csv", "not opened"),
        (lambda: wfconv.convert(good, record), wfconv.OpenError, None, record, "holds a record"),
        (lambda: wfconv.convert(good, good), wfconv.OpenError, None, good, "is the input"),
        (lambda: wfconv.convert(good, "/dev/full"), wfconv.WriteError, errno.ENOSPC, "/dev/full",
         None),
    ]
    for call, kind, number, name, refusal in cases:
        with pytest.raises(kind) as raised:
            call()
        error = raised.value
        assert isinstance(error, wfconv.Error)
        assert error.errno == number, error
        assert error.filename == os.fsdecode(name), error
        assert getattr(error, "refusal", None) == refusal, error
        assert str(error).startswith("*** Error - "), str(error)
        # The class pickles by its name, the message with it.
        assert str(pickle.loads(pickle.dumps(error))) == str(error)


def test_a_full_disk_is_a_write_error(tmp_path):
    record = tmp_path / "a.dat"
    record.write_bytes(make_record(header_text(nr_pt="200000"), bytes(200000)))
    with pytest.raises(wfconv.WriteError) as raised:
        wfconv.convert(record, "/dev/full")
    assert str(raised.value) == "*** Error - writing output file."
    assert str(raised.value) == error_line(run_command(record, "/dev/full").console)


def test_no_memory_is_the_memory_error_in_the_commands_words(tmp_path):
    """A count that claims far more samples than a file holds takes memory only for those there,
    and gives the command's outcome; memory that cannot be had gives the memory message."""
    record = tmp_path / "a.dat"
    record.write_bytes(make_record(header_text(nr_pt="2000000000"), bytes(100)))
    command = run_command(record, tmp_path / "a.csv")
    small = tmp_path / "small.dat"
    small.write_bytes(make_record(header_text(), bytes(500)))
    # The child reads a small record first, so that everything it loads is loaded, then has 16 MiB
    # of address space left: less than the first buffer of a large record's samples.
    child = f"""
import resource, numpy, wfconv
def address_space():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
wfconv.read({str(small)!r})
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (16 << 20), hard))
try:
    wfconv.read({str(record)!r})
except wfconv.OutOfMemoryError as e:
    assert isinstance(e, MemoryError)
    print(e)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
try:
    wfconv.read({str(record)!r})
except wfconv.ShortInputError as e:
    print(e, len(e.record))
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, timeout=60,
                         env=os.environ, check=True, text=True).stdout
    assert out == (f"*** Error - unable to allocate memory?\n"
                   f"{error_line(command.console)} 100\n")


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path, pathlib.PurePosixPath])
def test_paths_of_every_kind(tmp_path, kind):
    record = tmp_path / "Größe.dat"
    record.write_bytes(make_record(header_text(), bytes(range(256)) * 2))
    wfconv.convert(kind(str(record)), kind(str(tmp_path / "out.csv")))
    assert wfconv.read(kind(str(record))).samples.size == 500


def test_a_name_that_is_not_utf8_is_its_bytes(tmp_path):
    folder = os.fsencode(tmp_path)
    name = folder + b"/caf\xe9.dat"
    with open(name, "wb") as f:
        f.write(make_record(header_text(), bytes(500)))
    assert len(wfconv.read(name)) == 500
    wfconv.convert(name, folder + b"/caf\xe9.csv")
    missing = folder + b"/\xff.dat"
    with pytest.raises(wfconv.OpenError) as raised:
        wfconv.read(missing)
    # The text holds the name as os.fsdecode gives it back.
    assert os.fsdecode(missing) in str(raised.value)
    assert os.fsencode(str(raised.value)).endswith(b'/\xff.dat".')


def test_names_the_command_takes_as_names(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    pathlib.Path("-u").write_bytes(make_record(header_text(), bytes(500)))
    wfconv.convert("-u", "-U")
    # The command takes "-u" first as its option, so it is given the same file as ./-u.
    assert run_command("./-u", "c.csv").csv == pathlib.Path("-U").read_bytes()


def test_bad_paths_raise_as_open_does():
    with pytest.raises(ValueError):
        wfconv.read("a\0b.dat")
    with pytest.raises(TypeError):
        wfconv.read(35)
    with pytest.raises(TypeError):
        wfconv.convert("a.dat")


def test_a_folder_named_as_the_record_is_caught_as_open_would_have_it(tmp_path):
    # The command reads a folder as a file that holds no header; open() says what it is.
    with pytest.raises(IsADirectoryError) as raised:
        wfconv.read(tmp_path)
    assert isinstance(raised.value, wfconv.NotARecordError)
    assert raised.value.errno == errno.EISDIR
    assert raised.value.filename == str(tmp_path)
    assert str(raised.value) == "*** Error - Unable to read header from input file."
    with pytest.raises(IsADirectoryError):
        wfconv.convert(tmp_path, tmp_path / "a.csv")


@pytest.mark.parametrize("raw", [None, 1, 0, "x", 1.0])
def test_raw_is_a_keyword_and_a_bool(tmp_path, raw):
    record = tmp_path / "a.dat"
    record.write_bytes(make_record(header_text(), bytes(500)))
    with pytest.raises(TypeError):
        wfconv.convert(record, tmp_path / "a.csv", raw=raw)
    with pytest.raises(TypeError):
        wfconv.convert(record, tmp_path / "a.csv", True)
    wfconv.convert(record, tmp_path / "a.csv", raw=True)
    assert (tmp_path / "a.csv").read_bytes().startswith(b"0,0\r\n")


def test_version_is_the_commands():
    assert wfconv.__version__ == os.environ.get("WFCONV_VERSION", wfconv.__version__)
    assert wfconv.__version__.count(".") == 2


def test_records_and_errors_travel_by_pickle(tmp_path):
    """As they do between the processes of a pool or a cluster."""
    record = tmp_path / "a.dat"
    record.write_bytes(make_record(header_text(nr_pt="600"), bytes(range(256)) * 2))
    with pytest.raises(wfconv.ShortInputError) as raised:
        wfconv.read(record)
    error = pickle.loads(pickle.dumps(raised.value))
    assert type(error) is wfconv.ShortInputError and str(error) == str(raised.value)
    assert (error.record.volts == raised.value.record.volts).all()
    assert error.record.header == raised.value.record.header


def test_conversions_from_several_threads_at_once(tmp_path):
    records = []
    for n in range(12):
        source = tmp_path / f"r{n}.dat"
        count = 20000 + 1000 * n
        source.write_bytes(make_record(header_text(nr_pt=str(count), envelope=n % 3 == 0),
                                       bytes((k * (n + 1)) % 256 for k in range(count + 1))))
        records.append((source, n % 2 == 1))
    expected = [run_command(source, tmp_path / f"c{n}.csv", raw).csv
                for n, (source, raw) in enumerate(records)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        done = list(pool.map(lambda job: wfconv.convert(job[1][0], tmp_path / f"m{job[0]}.csv",
                                                        raw=job[1][1]), enumerate(records)))
        reads = list(pool.map(lambda job: wfconv.read(job[0]), records))
    assert done == [None] * len(records)
    for n, csv in enumerate(expected):
        assert (tmp_path / f"m{n}.csv").read_bytes() == csv, n
    for (source, _), record in zip(records, reads):
        assert (record.samples == wfconv.read(source).samples).all()


def test_help_reads_well():
    text = subprocess.run([sys.executable, "-c", "import wfconv; help(wfconv)"], env=os.environ,
                          capture_output=True, timeout=60, check=True,
                          text=True).stdout
    for name in ("read(src, start=0, count=None, *, progress=None)", "read_header(src)", "convert(src, dst, *, raw=False, progress=None)",
                 "class Record", "ShortInputError",
                 "error.record", "*** Error - read data points."):
        assert name in text, name


# The public names, as the package's help and the README list them.
PUBLIC_NAMES = {"read", "read_header", "convert", "Record", "Header", "Error", "OpenError", "NotARecordError",
                "NoSampleBlockError", "ShortInputError", "WriteError", "OutOfMemoryError",
                "__version__"}


def test_a_star_import_gives_every_public_name():
    names = {}
    exec("from wfconv import *", names)  # pylint: disable=exec-used
    del names["__builtins__"]
    assert set(names) == PUBLIC_NAMES
    assert set(wfconv.__all__) == PUBLIC_NAMES and len(wfconv.__all__) == len(PUBLIC_NAMES)
    for name, value in names.items():
        assert value is getattr(wfconv, name), name
    for kind in KINDS:
        assert kind.__name__ in wfconv.__doc__, kind
