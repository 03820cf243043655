#include "app/run_sequence.h"

#include "app/scale_report.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

constexpr const char* BANNER =
    "\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"
    "Writes the samples of a waveform record as CSV rows, raw or in volts.\n"
    "\n";

// Prints a message that quotes a file name: the text before the name, the name as messages show
// it, and the text after it. Takes no memory, so that the message comes when none is left.
void print_quoting(std::FILE* console, const char* before, const char* name, const char* after) {
  std::fputs(before, console);
  put_shown_name(name, console);
  std::fputs(after, console);
}

// True when the open output may be emptied: it holds no waveform record, one the input's own
// check would accept, judged by what the very descriptor that would be emptied reads. Overwriting
// a record with a CSV would lose it (`wfconv *.dat` in a folder of two records names the second
// as the output). A file that holds bytes which cannot be read through that descriptor (one that
// is write-only for this user) may be a record: it is kept.
bool may_empty(const ScopedFile& csv) {
  unsigned char start[HEADER_BLOCK_SIZE];
  const std::ptrdiff_t got = read_output_start(csv.get(), start, sizeof start);
  return got >= 0 && !is_waveform_header(start, static_cast<std::size_t>(got));
}

// Opens the CSV without emptying it, and empties it only once it is known to be neither the input
// nor another waveform record: a name that denotes the input (another spelling, a link, or one
// swapped since it was typed) finds the input whole, and a record named as the output is left as
// it was. Every look is through the descriptor opened here, so that a name swapped meanwhile
// changes nothing. Returns no file after printing the invalid-name message.
ScopedFile open_csv(const char* name, const ScopedFile& input, const RunSeams& seams,
                    std::FILE* console) {
  ScopedFile csv(open_output_file(name));
  if (seams.output_opened.call != nullptr) seams.output_opened.call(seams.output_opened.context);
  if (csv.is_open() && !same_open_file(csv.get(), input.get()) && may_empty(csv) &&
      empty_output_file(csv.get())) {
    return csv;
  }
  print_quoting(console, "*** Error - Invalid file name for output file \"", name, "\".\n");
  return ScopedFile();
}

}  // namespace

int run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams) {
  InputFile input;  // small: its buffer is taken with the header block
  input.file = ScopedFile(open_input_file(options.input_name));
  if (!input.file.is_open()) {
    print_quoting(console, "*** Error - Unable to open file for input. file: \"",
                  options.input_name, "\".\n");
    return STATUS_FAILURE;
  }
  ScopedFile csv = open_csv(options.output_name, input.file, seams, console);
  if (!csv.is_open()) return STATUS_FAILURE;
  OutputFile output(std::move(csv), seams.csv);

  WaveformHeader header;
  int status = read_header_values(&input, &header, console);
  if (status == STATUS_SUCCESS) {
    if (options.unscaled) print_scale_report(header, console);
    status = seek_sample_block(&input, console);
  }
  if (status != STATUS_SUCCESS) {
    // The CSV is empty: nothing is buffered, so nothing can fail to reach it as it is closed.
    return status;
  }
  settle_console(console);  // the report is shown before any row, even on the same console
  return write_sample_rows(&input, &output, header, options.unscaled, seams.rows, console);
}

int run_wfconv(int argc, const char* const* argv, std::FILE* console, const RunSeams& seams) {
  std::fputs(BANNER, console);
  RunOptions options;
  if (parse_command_line(argc, argv, &options, console) != STATUS_SUCCESS) return STATUS_FAILURE;
  return run_conversion(options, console, seams);
}

int run_wfconv_with(const RunOptions& options, std::FILE* console, const RunSeams& seams) {
  std::fputs(BANNER, console);
  return run_conversion(options, console, seams);
}

}  // namespace wfconv
