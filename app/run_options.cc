#include "app/run_options.h"

#include <cstdarg>

#include "app/scale_report.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

constexpr const char* BANNER =
    "\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"
    "Writes the samples of a waveform record as CSV rows, raw or in volts.\n"
    "\n";
constexpr const char* ARGUMENT_LIST_MESSAGE =
    "*** Error - invalid argument list:\n"
    "   wfcnv [-u] infile outfile\n";

// "-u" with the letter in either case, and nothing else.
bool is_unscaled_option(const char* argument) {
  return argument[0] == '-' && (argument[1] == 'u' || argument[1] == 'U') && argument[2] == 0;
}

// Prints a message that quotes a file name. vfprintf rather than fprintf: the C library's checked
// form of it is taken in hardened builds with either compiler.
__attribute__((format(printf, 2, 3))) void print_message(std::FILE* console, const char* format,
                                                         ...) {
  std::va_list values;
  va_start(values, format);
  std::vfprintf(console, format, values);
  va_end(values);
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, RunOptions* options, std::FILE* console) {
  int first_name = 1;
  if (argc >= 3 && is_unscaled_option(argv[1])) {
    options->unscaled = true;
    first_name = 2;
  }
  if (argc - first_name < 2) {
    std::fputs(ARGUMENT_LIST_MESSAGE, console);
    return STATUS_FAILURE;
  }
  options->input_name = argv[first_name];
  options->output_name = argv[first_name + 1];
  return STATUS_SUCCESS;
}

int run_conversion(const RunOptions& options, std::FILE* console, OutputCalls csv_calls) {
  InputFile input;
  input.file = open_input_file(options.input_name);
  if (input.file == NO_FILE) {
    print_message(console, "*** Error - Unable to open file for input. file: \"%s\".\n",
                  options.input_name);
    return STATUS_FAILURE;
  }
  OutputFile output;
  output.calls = csv_calls;
  // Creating the output would empty the input when both names denote one file.
  if (!names_open_file(options.output_name, input.file)) {
    output.file = create_output_file(options.output_name);
  }
  if (output.file == NO_FILE) {
    print_message(console, "*** Error - Invalid file name for output file \"%s\".\n",
                  options.output_name);
    close_file(input.file);
    return STATUS_FAILURE;
  }

  WaveformHeader header;
  int status = read_header_values(&input, &header, console);
  if (status == STATUS_SUCCESS) {
    if (options.unscaled) print_scale_report(header, console);
    status = seek_sample_block(&input, console);
  }
  if (status == STATUS_SUCCESS) {
    status = write_sample_rows(&input, &output, header, options.unscaled, console);
    close_file(input.file);
    return finish_csv(&output, status, console);
  }
  // An early failure leaves the CSV empty; nothing is buffered, so nothing can fail to reach it.
  close_file(input.file);
  output.calls.close(output.file);
  return STATUS_FAILURE;
}

int run_wfconv(int argc, const char* const* argv, std::FILE* console, OutputCalls csv_calls) {
  std::fputs(BANNER, console);
  RunOptions options;
  if (parse_command_line(argc, argv, &options, console) != STATUS_SUCCESS) return STATUS_FAILURE;
  return run_conversion(options, console, csv_calls);
}

}  // namespace wfconv
