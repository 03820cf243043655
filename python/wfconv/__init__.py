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
