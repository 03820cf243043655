#include "app/run_sequence.h"

#include <cstring>

#include "app/scale_report.h"
#include "platform/file_services.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

constexpr const char* BANNER =
    "\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"
    "Writes the samples of a waveform record as CSV rows, raw or in volts.\n"
    "\n";

// The outcome of a refused output named `name`, for `refusal`, with the system's error where it
// gave one.
Outcome output_refused(const char* name, OutputRefusal refusal, int os_error) {
  Outcome outcome;
  outcome.kind = OutcomeKind::OUTPUT_REFUSED;
  outcome.message = OUTPUT_NAME_MESSAGE_START;
  outcome.quoted_name = name;
  outcome.refusal = refusal;
  outcome.os_error = os_error;
  if (os_error != 0) outcome.os_error_file = OutcomeFile::OUTPUT;
  return outcome;
}

// Why the open output `csv` may not be written, NONE when it may (and it is then emptied), with
// the system's error in *os_error where it gave one. The output may not be the input (another
// spelling, a link, or a name swapped since it was typed finds the input whole), nor a CSV that
// another conversion is writing, nor a waveform record (`wfconv *.dat` in a folder of two records
// names the second as the output), nor a file that holds bytes which cannot be read through this
// descriptor (one write-only for this user), which may be a record. Every look is through the
// descriptor, so that a name swapped meanwhile changes nothing.
OutputRefusal refusal_of(const ScopedFile& csv, const ScopedFile& input, int* os_error) {
  if (!csv.is_open()) return OutputRefusal::NOT_OPENED;
  if (same_open_file(csv.get(), input.get())) return OutputRefusal::IS_THE_INPUT;
  // Claimed before anything is looked at or emptied: the conversion writing it keeps it whole.
  if (!claim_output_file(csv.get())) return OutputRefusal::IN_USE;
  unsigned char start[HEADER_BLOCK_SIZE];
  const std::ptrdiff_t got = read_output_start(csv.get(), start, sizeof start);
  if (got < 0) {
    *os_error = last_os_error();
    return OutputRefusal::UNREADABLE;
  }
  if (is_waveform_header(start, static_cast<std::size_t>(got))) {
    return OutputRefusal::HOLDS_A_RECORD;
  }
  if (!empty_output_file(csv.get())) {
    *os_error = last_os_error();
    return OutputRefusal::NOT_EMPTIED;
  }
  return OutputRefusal::NONE;
}

// Opens the CSV named `name` without emptying it, and empties it only once refusal_of finds
// nothing against it. Returns the open CSV with *outcome untouched, or no file with the refusal
// in *outcome.
ScopedFile open_csv(const char* name, const ScopedFile& input, const RunSeams& seams,
                    Outcome* outcome) {
  ScopedFile csv(open_output_file(name));
  int os_error = csv.is_open() ? 0 : last_os_error();
  if (seams.output_opened.call != nullptr) seams.output_opened.call(seams.output_opened.context);
  const OutputRefusal refusal = refusal_of(csv, input, &os_error);
  if (refusal == OutputRefusal::NONE) return csv;
  *outcome = output_refused(name, refusal, os_error);
  return ScopedFile();
}

Outcome stopped_outcome() {
  Outcome outcome;
  outcome.kind = OutcomeKind::STOPPED;
  return outcome;
}

// The length of text, and the bytes of it that fit what is left of `into`, copied there.
std::size_t append_text(const char* text, std::size_t length, char* into, std::size_t size,
                        std::size_t at) {
  if (at + 1 < size) {
    const std::size_t room = size - 1 - at;
    std::memcpy(into + at, text, length < room ? length : room);
  }
  return at + length;
}

}  // namespace

Outcome stage_outcome(const char* message) {
  Outcome outcome;
  outcome.message = message;
  if (message == nullptr) return outcome;
  if (message == HEADER_READ_MESSAGE || message == NOT_XKW_MESSAGE) {
    outcome.kind = OutcomeKind::NOT_A_RECORD;
  } else if (message == INPUT_READ_MESSAGE) {
    outcome.kind = OutcomeKind::NO_SAMPLE_BLOCK;
  } else if (message == READ_DATA_MESSAGE) {
    outcome.kind = OutcomeKind::SHORT_INPUT;
  } else if (message == WRITE_OUTPUT_MESSAGE) {
    outcome.kind = OutcomeKind::WRITE_FAILED;
  } else {
    outcome.kind = OutcomeKind::OUT_OF_MEMORY;  // ALLOCATION_MESSAGE, the one left
  }
  return outcome;
}

void print_message(const Outcome& outcome, std::FILE* console) {
  if (outcome.message == nullptr) return;
  std::fputs(outcome.message, console);
  if (outcome.quoted_name == nullptr) return;
  put_shown_name(outcome.quoted_name, console);
  std::fputs(NAME_MESSAGE_END, console);
}

std::size_t message_text(const Outcome& outcome, char* into, std::size_t size) {
  if (outcome.message == nullptr) {
    if (size > 0) into[0] = 0;
    return 0;
  }
  // Every message ends with its line end, which the text leaves out.
  const char* last = outcome.quoted_name == nullptr ? outcome.message : NAME_MESSAGE_END;
  std::size_t length = 0;
  length =
      append_text(outcome.message, std::strlen(outcome.message) - (last == outcome.message ? 1 : 0),
                  into, size, length);
  if (outcome.quoted_name != nullptr) {
    length = append_text(outcome.quoted_name, std::strlen(outcome.quoted_name), into, size, length);
    length = append_text(NAME_MESSAGE_END, std::strlen(NAME_MESSAGE_END) - 1, into, size, length);
  }
  if (size > 0) into[length < size ? length : size - 1] = 0;
  return length;
}

int exit_status(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::CONVERTED ? STATUS_SUCCESS : STATUS_FAILURE;
}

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

Outcome run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams,
                       const RunControl& control) {
  // A CSV into a pipe whose reader has gone is a failed write, whatever the host process does
  // with the signal such a write raises.
  const PipeSignalHold pipe_signal_held;
  InputFile input;  // small: its buffer is taken with the header block
  Outcome outcome = open_input(options.input_name, &input, control.stop);
  if (outcome.kind != OutcomeKind::CONVERTED) return outcome;
  ScopedFile csv = open_csv(options.output_name, input.file, seams, &outcome);
  if (!csv.is_open()) return outcome;
  OutputFile output(std::move(csv), seams.csv);

  WaveformHeader header;
  outcome = start_record(&input, &header, options.unscaled, console);
  // On a failure the CSV is empty: nothing is buffered, so nothing can fail to reach it as it is
  // closed.
  if (outcome.kind != OutcomeKind::CONVERTED) return outcome;
  // The report is shown before any row, even on the same console.
  if (console != nullptr) settle_console(console);
  const RowsResult rows =
      write_sample_rows(&input, &output, header, options.unscaled, seams.rows, control.progress);
  outcome = input.stopped ? stopped_outcome() : stage_outcome(rows.message);
  outcome.rows_written = rows.rows_written;
  if (outcome.kind == OutcomeKind::WRITE_FAILED && rows.os_error != 0) {
    outcome.os_error = rows.os_error;
    outcome.os_error_file = OutcomeFile::OUTPUT;
  } else if (outcome.kind == OutcomeKind::SHORT_INPUT && input.os_error != 0) {
    outcome.os_error = input.os_error;
    outcome.os_error_file = OutcomeFile::INPUT;
  }
  return outcome;
}

int run_wfconv(int argc, const char* const* argv, std::FILE* console, const RunSeams& seams) {
  std::fputs(BANNER, console);
  RunOptions options;
  if (parse_command_line(argc, argv, &options, console) != STATUS_SUCCESS) return STATUS_FAILURE;
  const Outcome outcome = run_conversion(options, console, seams);
  print_message(outcome, console);
  return exit_status(outcome);
}

Outcome run_wfconv_with(const RunOptions& options, std::FILE* console, const RunSeams& seams) {
  std::fputs(BANNER, console);
  const Outcome outcome = run_conversion(options, console, seams);
  print_message(outcome, console);
  return outcome;
}

}  // namespace wfconv
