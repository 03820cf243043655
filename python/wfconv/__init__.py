"""Waveform records straight into Python, through wfconv's own core.

A waveform record is a 512-byte text header of keyword/value pairs, then a
'#'-marked block of signed 8-bit samples. This module reads one into numpy
arrays, or converts it into the very CSV the wfconv command writes, with the
command's own code: the same header rules, the same arithmetic, the same
messages.

    record = wfconv.read("wave.dat")
    record.header["XINCR"], record.envelope
    record.time, record.volts          # float64, the scaled CSV's columns
    record.index, record.samples       # int64 and int8, the raw CSV's columns
    record.to_pandas()                 # the CSV's columns as a DataFrame (needs pandas)

    wfconv.read_header("wave.dat").rows           # the header alone, no samples read
    wfconv.read("wave.dat", start=10**6, count=10**6)  # a part, by a seek where it can
    wfconv.read(zipfile.ZipFile("a.zip").open("wave.dat"))  # any binary file object

    wfconv.convert("wave.dat", "wave.csv")            # as: wfconv wave.dat wave.csv
    wfconv.convert("wave.dat", "raw.csv", raw=True)   # as: wfconv -u wave.dat raw.csv

Failures raise a subclass of wfconv.Error whose text is the command's message
line, e.g. '*** Error - read data points.':

    OpenError           the input cannot be opened, or the output is refused
    NotARecordError     no header block, or a required keyword missing
    NoSampleBlockError  no '#' block, or it ends inside its length digits
    ShortInputError     the input ends before the last sample (from read(),
                        error.record holds the rows read)
    WriteError          the CSV could not be written
    OutOfMemoryError    memory could not be had

Paths may be str, bytes or os.PathLike. convert() lets other Python threads
run while it converts, so a thread pool converts several records at once.
"""

from collections.abc import Iterator, Mapping

from wfconv import _wfconv
from wfconv._wfconv import (
    Error,
    NoSampleBlockError,
    NotARecordError,
    OpenError,
    OutOfMemoryError,
    Record,
    ShortInputError,
    WriteError,
    __version__,
    convert,
    read,
    read_header,
)


class Header(Mapping):
    """A record's header values by keyword, read-only: 'XINCR', 'PT_OFF', 'YMULT', 'YOFF' and
    'YZERO' as floats, 'NR_PT' as an int; .rows is the rows the header claims (NR_PT's samples,
    in pairs for an envelope record) and .envelope its layout."""

    __slots__ = ("_values", "_rows", "_envelope")

    def __init__(self, values, rows, envelope):
        object.__setattr__(self, "_values", dict(values))
        object.__setattr__(self, "_rows", int(rows))
        object.__setattr__(self, "_envelope", bool(envelope))

    @property
    def rows(self):
        """The rows the header claims."""
        return self._rows

    @property
    def envelope(self):
        """True when the samples come in pairs."""
        return self._envelope

    def __getitem__(self, key):
        return self._values[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def __setattr__(self, name, value):
        raise AttributeError(f"a Header is read-only: {name} cannot be set")

    def __repr__(self):
        return f"Header({self._values!r}, rows={self._rows}, envelope={self._envelope})"

    def __reduce__(self):
        return (Header, (self._values, self._rows, self._envelope))


_wfconv._use_header_class(Header)


def _to_pandas(self, raw=False):
    """The record's rows as a pandas DataFrame of the CSV's columns: 'time' and 'volts' (an
    envelope record's pair as 'volts_0' and 'volts_1'), or with raw=True 'index' and 'sample'
    ('sample_0', 'sample_1'). The arrays are copied: the frame is the caller's own. Raises
    ImportError when pandas is not installed."""
    try:
        import pandas  # pylint: disable=import-outside-toplevel
    except ImportError as error:
        raise ImportError("Record.to_pandas() needs pandas, which is not installed "
                          "(Debian: apt install python3-pandas; or pip install pandas)") from error
    first, values, name = ("index", self.samples, "sample") if raw else ("time", self.volts,
                                                                        "volts")
    columns = {first: getattr(self, first)}
    if self.envelope:
        columns[f"{name}_0"] = values[:, 0]
        columns[f"{name}_1"] = values[:, 1]
    else:
        columns[name] = values
    return pandas.DataFrame({key: value.copy() for key, value in columns.items()})


Record.to_pandas = _to_pandas
# The functions are the package's own, as help() and inspect tell.
for _function in (read, read_header, convert):
    _function.__module__ = __name__
del _function

__all__ = [
    "read",
    "read_header",
    "Header",
    "convert",
    "Record",
    "Error",
    "OpenError",
    "NotARecordError",
    "NoSampleBlockError",
    "ShortInputError",
    "WriteError",
    "OutOfMemoryError",
    "__version__",
]
