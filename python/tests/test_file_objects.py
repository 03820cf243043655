"""Binary file objects as the source of read(), read_header() and convert(): the outcome, the
message and the arrays of the same bytes in a file, whatever the object (BytesIO, an open file,
a ZIP member, one with read alone), read from where it stands and moved by its seek where it
can seek."""

import io
import signal
import zipfile

import numpy as np
import pytest

import wfconv
from conftest import header_text, make_record
from test_records import RECORDS

COLUMNS = ("samples", "index", "time", "volts")


class ReadOnly:
    """A file object with read alone: no readinto, no seek (a socket's file, a decoder's)."""

    def __init__(self, data, piece=None):
        self.stream = io.BytesIO(data)
        self.piece = piece
        self.asked = 0

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False

    def read(self, size):
        self.asked += 1
        return self.stream.read(size if self.piece is None else min(size, self.piece))


class Counting(io.BytesIO):
    """A seekable file object that counts the bytes read from it."""

    bytes_read = 0

    def readinto(self, buffer):
        got = super().readinto(buffer)
        self.bytes_read += got
        return got


def file_objects(data, tmp_path):
    """The same bytes as each kind of file object, by name."""
    path = tmp_path / "in.dat"
    path.write_bytes(data)
    archive = tmp_path / "in.zip"
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("in.dat", data)
    return {
        "bytesio": lambda: io.BytesIO(data),
        "open file": lambda: open(path, "rb"),  # pylint: disable=consider-using-with
        "unbuffered file": lambda: open(path, "rb", buffering=0),  # pylint: disable=consider-using-with
        "zip member": lambda: zipfile.ZipFile(archive).open("in.dat"),
        "read alone, in small pieces": lambda: ReadOnly(data, piece=777),
    }


def outcome(action):
    """What a call gives: ("ok", value) or (its exception's class, message, record)."""
    try:
        return ("ok", action())
    except wfconv.Error as error:
        return (type(error), str(error), getattr(error, "record", None))


def same_record(first, second):
    if first is None or second is None:
        return first is second
    return len(first) == len(second) and first.header == second.header and all(
        np.array_equal(getattr(first, n), getattr(second, n)) for n in COLUMNS)


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_every_kind_of_file_object_reads_as_the_file(name, tmp_path):
    data = RECORDS[name][0]
    path = tmp_path / "in.dat"
    by_path = outcome(lambda: wfconv.read(path)) if path.write_bytes(data) else None
    for kind, make in file_objects(data, tmp_path).items():
        with make() as source:
            mine = outcome(lambda source=source: wfconv.read(source))
        assert mine[0] == by_path[0], kind
        if mine[0] == "ok":
            assert same_record(mine[1], by_path[1]), kind
            assert mine[1].name in (None, str(path)) or kind == "zip member", kind
        else:
            assert mine[1] == by_path[1] and same_record(mine[2], by_path[2]), kind


@pytest.mark.parametrize("name", ["single", "envelope odd", "short samples", "no mark",
                                  "shorter than the header block"])
def test_convert_from_a_file_object_writes_the_files_csv(name, tmp_path):
    data = RECORDS[name][0]
    path = tmp_path / "in.dat"
    path.write_bytes(data)
    for raw in (False, True):
        expected = outcome(
            lambda raw=raw: wfconv.convert(path, tmp_path / "by_path.csv", raw=raw))
        for kind, make in file_objects(data, tmp_path).items():
            with make() as source:
                got = outcome(lambda s=source, raw=raw: wfconv.convert(s, tmp_path / "mine.csv",
                                                                         raw=raw))
            assert got[:2] == expected[:2], kind
            assert (tmp_path / "mine.csv").read_bytes() == \
                (tmp_path / "by_path.csv").read_bytes(), kind
        assert wfconv.read_header(io.BytesIO(data)) == wfconv.read_header(path) \
            if expected[0] in ("ok", wfconv.ShortInputError) else True


def test_a_file_object_is_read_from_where_it_stands(tmp_path):
    samples = bytes((n * 7 + n // 256) % 256 for n in range(300_000))
    data = make_record(header_text(nr_pt="300000"), samples)
    source = io.BytesIO(b"some leading bytes" + data + b"trailing")
    source.seek(18)
    whole = wfconv.read(io.BytesIO(data))
    # Past the first buffer: a seek, from the record's own start.
    part = wfconv.read(source, 200_000)
    assert np.array_equal(part.volts, whole.volts[200_000:])
    assert np.array_equal(part.time, whole.time[200_000:])


def test_a_seekable_file_object_reads_only_the_bytes_it_needs():
    rows = 1_000_000
    data = make_record(header_text(nr_pt=str(rows)), bytes(range(256)) * (rows // 256 + 1))
    source = Counting(data)
    part = wfconv.read(source, rows - 100)
    assert len(part) == 100
    assert source.bytes_read < 3 * 64 * 1024  # the header's buffer and the last rows'
    assert np.array_equal(part.samples, wfconv.read(io.BytesIO(data)).samples[-100:])
    # Without a seek, the rows before are read and passed over: the same rows.
    unseekable = ReadOnly(data)
    assert np.array_equal(wfconv.read(unseekable, rows - 100).samples, part.samples)


@pytest.mark.parametrize("value", [3, 1.5, None, object(), [b"x"]])
def test_anything_else_is_refused(value):
    with pytest.raises(TypeError, match="binary file object"):
        wfconv.read(value)
    with pytest.raises(TypeError, match="binary file object"):
        wfconv.read_header(value)


class Misbehaving(io.RawIOBase):
    def __init__(self, result):
        self.result = result

    def readable(self):
        return True

    def readinto(self, buffer):
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


@pytest.mark.parametrize("result, error", [
    (OSError(5, "device failed"), OSError),
    (ValueError("no"), ValueError),
    (None, OSError),         # a non-blocking file with nothing now
    (1 << 20, OSError),      # more than the room given
])
def test_a_failing_file_object_raises_its_own_error(result, error, tmp_path):
    with pytest.raises(error) as raised:
        wfconv.read(Misbehaving(result))
    assert not isinstance(raised.value, wfconv.Error)
    with pytest.raises(error):
        wfconv.convert(Misbehaving(result), tmp_path / "out.csv")


def test_ctrl_c_during_a_file_objects_read_stops_the_read(tmp_path):
    data = make_record(header_text(nr_pt="20000000"), bytes(range(256)) * 80_000)

    class Interrupting(ReadOnly):
        def read(self, size):
            if self.asked == 2:  # the header's read, then a first piece of samples
                signal.raise_signal(signal.SIGINT)
            return super().read(size)

    for call in (lambda s: wfconv.read(s), lambda s: wfconv.convert(s, tmp_path / "o.csv")):
        source = Interrupting(data)
        with pytest.raises(KeyboardInterrupt):
            call(source)
        # Stopped at once, not after the rest of the record.
        assert source.stream.tell() < len(data) // 4


def test_bytes_stay_a_path(tmp_path):
    path = tmp_path / "in.dat"
    data = RECORDS["single"][0]
    path.write_bytes(data)
    assert np.array_equal(wfconv.read(bytes(path)).samples, wfconv.read(io.BytesIO(data)).samples)
    # A record's bytes are a name, as open(data) takes them: one that names no file, or one
    # with a NUL inside, refused as open() refuses it.
    with pytest.raises(FileNotFoundError):
        wfconv.read(data[:200])
    with pytest.raises(ValueError, match="null"):
        wfconv.read(RECORDS["nul before a keyword"][0])
