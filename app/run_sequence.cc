#include "app/run_sequence.h"

#include <cstdarg>

#include "app/scale_report.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

constexpr const char* BANNER =
    "\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"
    "Writes the samples of a waveform record as CSV rows, raw or in volts.\n"
    "\n";

// Prints a message that quotes a file name. vfprintf rather than fprintf: the C library's checked
// form of it is taken in hardened builds with either compiler.
__attribute__((format(printf, 2, 3))) void print_message(std::FILE* console, const char* format,
                                                         ...) {
  std::va_list values;
  va_start(values, format);
  std::vfprintf(console, format, values);
  va_end(values);
}

// True when the open output holds a waveform record: one the input's own check would accept.
// Overwriting it with a CSV would lose it (`wfconv *.dat` in a folder of two records names the
// second as the output).
bool holds_record(const ScopedFile& csv, const char* name) {
  unsigned char start[HEADER_BLOCK_SIZE];
  return is_waveform_header(start, read_output_start(csv.get(), name, start, sizeof start));
}

// Opens the CSV without emptying it, and empties it only once it is known to be neither the input
// nor another waveform record: a name that denotes the input (another spelling, a link, or one
// swapped since it was typed) finds the input whole, and a record named as the output is left as
// it was. Returns no file after printing the invalid-name message.
ScopedFile open_csv(const char* name, const ScopedFile& input, std::FILE* console) {
  ScopedFile csv(open_output_file(name));
  if (csv.is_open() && !same_open_file(csv.get(), input.get()) && !holds_record(csv, name) &&
      empty_output_file(csv.get())) {
    return csv;
  }
  print_message(console, "*** Error - Invalid file name for output file \"%s\".\n",
                shown_name(name).c_str());
  return ScopedFile();
}

}  // namespace

int run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams) {
  InputFile input;  // small: its buffer is taken with the header block
  input.file = ScopedFile(open_input_file(options.input_name));
  if (!input.file.is_open()) {
    print_message(console, "*** Error - Unable to open file for input. file: \"%s\".\n",
                  shown_name(options.input_name).c_str());
    return STATUS_FAILURE;
  }
  ScopedFile csv = open_csv(options.output_name, input.file, console);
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
