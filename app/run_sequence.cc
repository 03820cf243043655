#include "app/run_sequence.h"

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

// A conversion's destination of the rows: the CSV, opened once the input is.
struct ConversionRun {
  const RunOptions& options;
  const RunSeams& seams;
  std::FILE* console;
  ScopedFile csv;
};

Outcome open_conversion_csv(void* context, const InputFile& input) {
  auto* run = static_cast<ConversionRun*>(context);
  Outcome outcome;
  run->csv = open_csv(run->options.output_name, input.file, run->seams, &outcome);
  return outcome;
}

Outcome write_conversion_rows(void* context, RecordReader* reader, const RunControl& control) {
  auto* run = static_cast<ConversionRun*>(context);
  // Requests at the file system's grain save pages written twice; in memory there is no writing
  // back, and the carry's copying would cost what the grain gains (csv/output_file.h).
  OutputSink sink = run->seams.csv;
  if (file_kept_in_memory(run->csv.get())) sink.grain = 0;
  OutputFile output(std::move(run->csv), sink);
  // The report is shown before any row, even on the same console.
  if (run->console != nullptr) settle_console(run->console);
  const RowsResult rows =
      write_sample_rows(&reader->input, &output, reader->header, run->options.unscaled,
                        run->seams.rows, control.progress);
  Outcome outcome = reader->input.stopped ? stopped_outcome() : stage_outcome(rows.message);
  outcome.rows_written = rows.rows_written;
  if (outcome.kind == OutcomeKind::WRITE_FAILED && rows.os_error != 0) {
    outcome.os_error = rows.os_error;
    outcome.os_error_file = OutcomeFile::OUTPUT;
  } else if (outcome.kind == OutcomeKind::SHORT_INPUT && reader->input.os_error != 0) {
    outcome.os_error = reader->input.os_error;
    outcome.os_error_file = OutcomeFile::INPUT;
  }
  return outcome;
}

}  // namespace

Outcome run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams,
                       const RunControl& control) {
  // A CSV into a pipe whose reader has gone is a failed write, whatever the host process does
  // with the signal such a write raises.
  const PipeSignalHold pipe_signal_held;
  ConversionRun run{options, seams, console, ScopedFile()};
  RecordDestination destination;
  destination.open = &open_conversion_csv;
  destination.take_rows = &write_conversion_rows;
  destination.context = &run;
  RecordReader reader;  // small: the input's buffer is taken with the header block
  // On a failure before the rows the CSV is empty: nothing is buffered, so nothing can fail to
  // reach it as it is closed.
  return run_record(options.input_name, &reader, destination, options.unscaled, console, control);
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
