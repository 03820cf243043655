#include "app/record_rows.h"

#include "app/scale_report.h"
#include "csv/row_text.h"

namespace wfconv {
namespace {

// The sample bytes read at a time, between which the stop request is asked and progress told.
constexpr std::size_t READ_PIECE_BYTES = 1024 * 1024;

// Opens the record named `name` as the input, which keeps `stop` for its reads. Returns the
// outcome: converted (the input is open), or the input-not-opened one with the system's error.
Outcome open_input(const char* name, InputFile* input, const StopRequest& stop) {
  input->stop = stop;
  input->file = ScopedFile(open_input_file(name, stop));
  Outcome outcome;
  if (input->file.is_open()) return outcome;
  outcome.kind = OutcomeKind::INPUT_NOT_OPENED;
  outcome.os_error = last_os_error();
  outcome.os_error_file = OutcomeFile::INPUT;
  outcome.message = OPEN_INPUT_MESSAGE_START;
  outcome.quoted_name = name;
  return outcome;
}

// The stages of a record after its open: the header (its long-run notice on console), the scale
// report when `report` is set (on console), and the sample block. Returns converted with the
// input at the first sample, the failure's outcome, or STOPPED.
Outcome start_record(InputFile* input, WaveformHeader* header, bool report, std::FILE* console) {
  const char* failure = read_header_values(input, header, console);
  if (failure == nullptr) {
    if (report && console != nullptr) print_scale_report(*header, console);
    failure = seek_sample_block(input);
  }
  Outcome outcome = stage_outcome(failure);
  if (input->stopped) return stopped_outcome();
  if (input->os_error != 0 && outcome.kind != OutcomeKind::OUT_OF_MEMORY) {
    outcome.os_error = input->os_error;
    outcome.os_error_file = OutcomeFile::INPUT;
  }
  return outcome;
}

// The outcome of a read that ended early: stopped, or the input short (with the system's error
// of a failed read).
Outcome ended_early(const RecordReader& reader, std::uint64_t rows) {
  Outcome outcome = reader.input.stopped ? stopped_outcome() : stage_outcome(READ_DATA_MESSAGE);
  if (!reader.input.stopped && reader.input.os_error != 0) {
    outcome.os_error = reader.input.os_error;
    outcome.os_error_file = OutcomeFile::INPUT;
  }
  outcome.rows_written = rows;
  return outcome;
}

// Walks the next rows in pieces, asking the input's stop request between them: each piece's samples
// are taken into `samples_at(done)` (a piece's room) and then handed to `took(done, rows)`. The
// rows read or passed over are counted on the reader. Returns read_rows' outcome.
template <typename Room, typename Took>
Outcome walk_rows_asking(RecordReader* reader, std::uint64_t rows, const RunControl& control,
                         const Room& samples_at, const Took& took) {
  const std::uint64_t left = reader->rows_claimed - reader->next_row;
  if (rows > left) rows = left;
  if (reader->ended && rows > 0) return ended_early(*reader, 0);
  const auto step = static_cast<std::size_t>(reader->step);
  const std::uint64_t piece_rows = READ_PIECE_BYTES / step;
  std::uint64_t done = 0;
  while (done < rows) {
    if (reader->input.stop.asked_now()) {
      reader->input.stopped = true;
      reader->ended = true;
      return ended_early(*reader, done);
    }
    const std::uint64_t wanted_rows = rows - done < piece_rows ? rows - done : piece_rows;
    const std::size_t wanted = static_cast<std::size_t>(wanted_rows) * step;
    const std::size_t got = input_take_samples(&reader->input, samples_at(done), wanted);
    const std::uint64_t whole = got / step;
    took(done, static_cast<std::size_t>(whole));
    done += whole;
    reader->next_row += whole;
    if (control.progress.told != nullptr) {
      control.progress.told(control.progress.context, reader->next_row, reader->rows_claimed);
    }
    if (got < wanted) {
      reader->ended = true;
      return ended_early(*reader, done);
    }
  }
  Outcome outcome;
  outcome.rows_written = done;
  return outcome;
}

template <typename Room, typename Took>
Outcome walk_rows(RecordReader* reader, std::uint64_t rows, const RunControl& control,
                  const Room& samples_at, const Took& took) {
  // The call's stop request, when it gives one, is the input's for the call: its waits ask it too.
  const StopRequest opened_with = reader->input.stop;
  if (control.stop.given()) reader->input.stop = control.stop;
  const Outcome outcome = walk_rows_asking(reader, rows, control, samples_at, took);
  reader->input.stop = opened_with;
  return outcome;
}

}  // namespace

Outcome run_record(const char* input_name, RecordReader* reader,
                   const RecordDestination& destination, bool report, std::FILE* console,
                   const RunControl& control) {
  Outcome outcome;
  if (control.source.given()) {
    reader->input.stop = control.stop;
    reader->input.source = control.source;
  } else {
    outcome = open_input(input_name, &reader->input, control.stop);
    if (outcome.kind != OutcomeKind::CONVERTED) return outcome;
  }
  if (destination.open != nullptr) {
    outcome = destination.open(destination.context, reader->input);
    if (outcome.kind != OutcomeKind::CONVERTED) return outcome;
  }
  outcome = start_record(&reader->input, &reader->header, report, console);
  if (outcome.kind != OutcomeKind::CONVERTED) return outcome;
  set_reader_header(reader, reader->header);
  if (destination.take_rows == nullptr) return outcome;
  return destination.take_rows(destination.context, reader, control);
}

void set_reader_header(RecordReader* reader, const WaveformHeader& header) {
  reader->header = header;
  reader->step = row_step(reader->header.envelope);
  reader->rows_claimed = static_cast<std::uint64_t>(row_count(reader->header.nr_pt, reader->step));
  reader->next_row = 0;
  reader->ended = false;
  for (int byte = 0; byte < 256; ++byte) {
    reader->voltage_by_byte[byte] = voltage_of(reader->header, static_cast<signed char>(byte));
  }
}

Outcome open_record(const char* name, RecordReader* reader, const StopRequest& stop) {
  RunControl control;
  control.stop = stop;
  return run_record(name, reader, RecordDestination{}, false, nullptr, control);
}

void fill_row_columns(const RecordReader& reader, std::uint64_t first_row, std::size_t rows,
                      const std::int8_t* samples, const RowArrays& into) {
  const auto step = static_cast<std::int64_t>(reader.step);
  const auto first = static_cast<std::int64_t>(first_row);
  if (into.index != nullptr) {
    for (std::size_t k = 0; k < rows; ++k) {
      into.index[k] = (first + static_cast<std::int64_t>(k)) * step;
    }
  }
  if (into.time != nullptr) {
    for (std::size_t k = 0; k < rows; ++k) {
      into.time[k] = position_of(reader.header, (first + static_cast<std::int64_t>(k)) * step);
    }
  }
  if (into.volts != nullptr) {
    const std::size_t values = rows * static_cast<std::size_t>(step);
    for (std::size_t k = 0; k < values; ++k) {
      into.volts[k] = reader.voltage_by_byte[static_cast<unsigned char>(samples[k])];
    }
  }
}

Outcome read_rows(RecordReader* reader, std::uint64_t rows, const RowArrays& into,
                  const RunControl& control) {
  const auto step = static_cast<std::size_t>(reader->step);
  const std::uint64_t first_row = reader->next_row;
  return walk_rows(
      reader, rows, control,
      [&](std::uint64_t done) {
        return reinterpret_cast<unsigned char*>(into.samples + done * step);
      },
      [&](std::uint64_t done, std::size_t whole) {
        RowArrays piece;
        piece.index = into.index == nullptr ? nullptr : into.index + done;
        piece.time = into.time == nullptr ? nullptr : into.time + done;
        piece.volts = into.volts == nullptr ? nullptr : into.volts + done * step;
        fill_row_columns(*reader, first_row + done, whole, into.samples + done * step, piece);
      });
}

Outcome skip_rows(RecordReader* reader, std::uint64_t rows, const RunControl& control) {
  // The passed-over samples are taken into one piece's room, taken for the call.
  HeapArray<unsigned char> room = take_heap_array<unsigned char>(READ_PIECE_BYTES);
  if (room == nullptr) return stage_outcome(ALLOCATION_MESSAGE);
  return walk_rows(
      reader, rows, control, [&](std::uint64_t) { return room.get(); },
      [](std::uint64_t, std::size_t) {});
}

Outcome seek_rows(RecordReader* reader, std::uint64_t rows, const RunControl& control) {
  const std::uint64_t left = reader->rows_claimed - reader->next_row;
  if (rows > left) rows = left;
  const auto step = static_cast<std::uint64_t>(reader->step);
  if (reader->ended || !input_skip(&reader->input, rows * step)) {
    return skip_rows(reader, rows, control);
  }
  reader->next_row += rows;
  Outcome outcome;
  outcome.rows_written = rows;
  return outcome;
}

}  // namespace wfconv
