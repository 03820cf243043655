// Reading a record: the stages every run takes from the input's name to its first sample (the
// open, the header, the sample block), then its rows taken by a destination: a CSV for a
// conversion (run_sequence.h), or the caller's arrays for a read. A reader walks the rows in
// order, in pieces of the caller's choosing, so that a record bigger than memory can be read.

#ifndef WFCONV_APP_RECORD_ROWS_H_
#define WFCONV_APP_RECORD_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/outcome.h"
#include "csv/sample_rows.h"
#include "platform/file_services.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

// How a caller follows a run and stops it, both optional. `stop` is asked on the thread that
// runs it, before each read of the input, about every STOP_LOOK_MS while one waits (a FIFO with
// no writer), and between blocks of rows: once it says stop, the run ends with the outcome
// STOPPED, its threads joined and its files closed, a CSV left as a failed run leaves it.
// `progress` is told on that thread the rows done and the rows the header claims, every few
// blocks and once at the end. `source`, when given, is where the record's bytes come from: the
// input is then read through it and no file is opened by the input's name (which stays the name
// messages show).
struct RunControl {
  StopRequest stop;
  RowsProgress progress;
  InputSource source;
};

// A record open at a row: the input positioned at the next row's first sample, the header values
// and what follows from them. Filled by run_record or open_record; walked by read_rows and
// skip_rows alone.
struct RecordReader {
  InputFile input;
  WaveformHeader header;
  int step = 1;                      // sample bytes a row (row_step)
  std::uint64_t rows_claimed = 0;    // the rows the header's count makes (row_count)
  std::uint64_t next_row = 0;        // the row the next read starts at
  bool ended = false;                // the input ended or failed before the rows claimed
  double voltage_by_byte[256] = {};  // each sample byte's voltage, by its unsigned value
};

// Where a run's rows go. `open`, when set, is called once the input is open and before anything
// is read from it (a conversion opens and judges its CSV there), and a failure it returns ends
// the run. `take_rows` is called with the record at its first row and returns the run's outcome.
struct RecordDestination {
  Outcome (*open)(void* context, const InputFile& input) = nullptr;
  Outcome (*take_rows)(void* context, RecordReader* reader, const RunControl& control) = nullptr;
  void* context = nullptr;
};

// The one run of a record, for a conversion and a read alike: opens the input named
// `input_name` (its failure carries the system's error), calls destination.open, reads the
// header (the long-run notice on console) and shows the scale report when `report` is set (on
// console; a null console shows nothing), finds the first sample, then hands the reader to
// destination.take_rows. Returns the first failure's outcome, STOPPED when the stop request ended
// a read, else take_rows' (converted when it is not set). Changes nothing process-wide.
Outcome run_record(const char* input_name, RecordReader* reader,
                   const RecordDestination& destination, bool report, std::FILE* console,
                   const RunControl& control);

// Opens the record named `name` at its first row, showing nothing: run_record with no
// destination. Returns converted with the reader ready for read_rows, or the failure's outcome.
Outcome open_record(const char* name, RecordReader* reader, const StopRequest& stop = {});

// The caller's arrays for `rows` rows: `samples` of rows * step bytes (each row's sample, or its
// pair); `index`, `time` of rows values and `volts` of rows * step values, each optional (null).
struct RowArrays {
  std::int8_t* samples = nullptr;
  std::int64_t* index = nullptr;
  double* time = nullptr;
  double* volts = nullptr;
};

// Reads the next rows, at most `rows` and never beyond the rows claimed, into `into` (samples
// required) and fills the other columns asked for, each by the CSV's own arithmetic. Asks the
// control's stop request (without one, the request the record was opened with) between pieces of
// about a megabyte and while a read waits, and tells its progress (rows read in all, rows
// claimed) after each piece. Returns converted, or SHORT_INPUT (with the read-data-points message
// and the system's error where there was one) once the input ends or fails before the rows claimed,
// or STOPPED; rows_written is the rows this call read whole, at the start of `into`.
Outcome read_rows(RecordReader* reader, std::uint64_t rows, const RowArrays& into,
                  const RunControl& control = {});

// Passes over the next rows, at most `rows`, as read_rows would read them, and returns its
// outcome, rows_written being the rows passed over.
Outcome skip_rows(RecordReader* reader, std::uint64_t rows, const RunControl& control = {});

// Moves past the next rows, at most those claimed, as skip_rows does, but by a seek where the
// input can seek, reading nothing: a following read_rows then finds where the input ends. Where
// it cannot seek, skip_rows. Returns converted with rows_written the rows passed over, or
// skip_rows' outcome.
Outcome seek_rows(RecordReader* reader, std::uint64_t rows, const RunControl& control = {});

// Gives the reader the header `header` and the values that follow from it (step, rows claimed,
// each byte's voltage), at row 0: what a run does once the record is at its first row, for a
// caller that fills columns of samples read before (fill_row_columns).
void set_reader_header(RecordReader* reader, const WaveformHeader& header);

// Fills the columns of into asked for (index, time, volts; samples are read, not filled) of
// `rows` rows, the first being row first_row of the record, from their samples: what read_rows
// fills, for samples read apart.
void fill_row_columns(const RecordReader& reader, std::uint64_t first_row, std::size_t rows,
                      const std::int8_t* samples, const RowArrays& into);

}  // namespace wfconv

#endif  // WFCONV_APP_RECORD_ROWS_H_
