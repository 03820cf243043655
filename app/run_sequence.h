// The run sequence of wfconv: banner, command line, the two files, header, scale report, sample
// block, rows, and the finished CSV, in that order. Each stage has printed its own message when
// it fails; the run only turns the outcome into the exit status (run_options.h).

#ifndef WFCONV_APP_RUN_SEQUENCE_H_
#define WFCONV_APP_RUN_SEQUENCE_H_

#include <cstdio>
#include <string_view>

#include "app/run_options.h"
#include "csv/output_file.h"
#include "csv/sample_rows.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

// A call made just after the output is opened and before anything is looked at through it: a
// test swaps the output's name for another file there, as a racing program might.
struct OutputOpened {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// The run's own messages, one console line each: the text before the name, the name as given
// (put_shown_name), and the text after it.
constexpr const char* OPEN_INPUT_MESSAGE_START =
    "*** Error - Unable to open file for input. file: \"";
constexpr const char* OUTPUT_NAME_MESSAGE_START =
    "*** Error - Invalid file name for output file \"";
constexpr const char* NAME_MESSAGE_END = "\".\n";

// What a test may change about a run without changing what it means: where the CSV's bytes go
// (the platform's calls, or a sink that injects faults), how the rows are carried, and what
// happens between the output's open and the look at what it holds.
struct RunSeams {
  OutputSink csv;
  RowTuning rows;
  OutputOpened output_opened;
};

// Opens the record named `name` as the input. Returns 1, or 0 after printing the open-for-input
// message on console.
int open_input(const char* name, InputFile* input, std::FILE* console);

// Opens both files and converts. Returns the exit status, every failure's message already
// printed. Both files are closed on every path. An output that is the input file, by whatever
// name, or that holds a waveform record, is refused before anything is written or emptied.
int run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams);

// The whole program: banner, command line, conversion. Returns the exit status.
int run_wfconv(int argc, const char* const* argv, std::FILE* console, const RunSeams& seams = {});

// The program for a caller that holds the choices already, the web page, which takes any record
// name (also "-u") as a name: banner, conversion. Returns the exit status.
int run_wfconv_with(const RunOptions& options, std::FILE* console, const RunSeams& seams = {});

// What a failed run's message says went wrong, for a caller that tells failures apart (the
// Python module's exceptions). Every message of a conversion is of one kind.
enum class FailureKind {
  NONE,             // no error message
  CANNOT_OPEN,      // the input cannot be opened, or the output not created or refused
  NOT_A_RECORD,     // no header block, or a required keyword missing
  NO_SAMPLE_BLOCK,  // no '#', or the input ends inside the block's length digits
  SHORT_INPUT,      // the input ends before the last sample
  WRITING,          // a CSV write failed
  MEMORY,           // memory could not be had
};

// The error message in a run's console text: its last line that begins "*** Error - ", without
// its line end; empty when there is none.
std::string_view failure_message(std::string_view console_text);

// The kind of an error message as failure_message returns it.
FailureKind failure_kind(std::string_view message);

}  // namespace wfconv

#endif  // WFCONV_APP_RUN_SEQUENCE_H_
