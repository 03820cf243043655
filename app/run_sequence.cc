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
  print_quoting(console, OUTPUT_NAME_MESSAGE_START, name, NAME_MESSAGE_END);
  return ScopedFile();
}

}  // namespace

int open_input(const char* name, InputFile* input, std::FILE* console) {
  input->file = ScopedFile(open_input_file(name));
  if (input->file.is_open()) return STATUS_SUCCESS;
  print_quoting(console, OPEN_INPUT_MESSAGE_START, name, NAME_MESSAGE_END);
  return STATUS_FAILURE;
}

int run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams) {
  InputFile input;  // small: its buffer is taken with the header block
  if (open_input(options.input_name, &input, console) != STATUS_SUCCESS) return STATUS_FAILURE;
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

std::string_view failure_message(std::string_view console_text) {
  constexpr std::string_view ERROR_START = "*** Error - ";
  std::string_view found;
  while (!console_text.empty()) {
    const std::size_t end = console_text.find('\n');
    const std::string_view line = console_text.substr(0, end);
    if (line.substr(0, ERROR_START.size()) == ERROR_START) found = line;
    console_text =
        end == std::string_view::npos ? std::string_view() : console_text.substr(end + 1);
  }
  return found;
}

FailureKind failure_kind(std::string_view message) {
  // A message as printed, without its line end; the named ones up to the name's opening quote.
  const auto is = [message](const char* printed) {
    std::string_view text = printed;
    return message == text.substr(0, text.size() - 1);
  };
  const auto starts_as = [message](std::string_view start) {
    return message.substr(0, start.size()) == start;
  };
  if (message.empty()) return FailureKind::NONE;
  if (starts_as(OPEN_INPUT_MESSAGE_START) || starts_as(OUTPUT_NAME_MESSAGE_START))
    return FailureKind::CANNOT_OPEN;
  if (is(HEADER_READ_MESSAGE) || is(NOT_XKW_MESSAGE)) return FailureKind::NOT_A_RECORD;
  if (is(INPUT_READ_MESSAGE)) return FailureKind::NO_SAMPLE_BLOCK;
  if (is(READ_DATA_MESSAGE)) return FailureKind::SHORT_INPUT;
  if (is(WRITE_OUTPUT_MESSAGE)) return FailureKind::WRITING;
  if (is(ALLOCATION_MESSAGE)) return FailureKind::MEMORY;
  return FailureKind::NONE;
}

}  // namespace wfconv
