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
)

__all__ = [
    "read",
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
