// The command line of wfconv and its run sequence (run_options.cc and run_sequence.cc):
//
//   wfconv [-u] infile outfile
//
// The banner is printed first on every run. The exit status is 1 after a complete conversion and
// 0 after any failure: the reverse of the common convention, kept because scripts rely on it.

#ifndef WFCONV_APP_RUN_OPTIONS_H_
#define WFCONV_APP_RUN_OPTIONS_H_

#include <cstdio>

#include "csv/output_file.h"

namespace wfconv {

constexpr int STATUS_SUCCESS = 1;
constexpr int STATUS_FAILURE = 0;

// The command-line choices; the names are the arguments unchanged.
struct RunOptions {
  bool unscaled = false;
  const char* input_name = nullptr;
  const char* output_name = nullptr;
};

// Fills *options from the user arguments (argv[1] on). Only argv[1] is compared with "-u", in
// either case; arguments after the two names are ignored. Returns 1, or 0 after printing the
// argument-list error and the usage line on console.
int parse_command_line(int argc, const char* const* argv, RunOptions* options, std::FILE* console);

// Opens both files and converts; csv_calls carry the CSV bytes to the file and close it (the
// platform's own unless a test injects faults). Returns the exit status, every failure's message
// already printed. Both files are closed on every path. An output that is the input file, by
// whatever name, is refused before anything is written or emptied.
int run_conversion(const RunOptions& options, std::FILE* console, OutputCalls csv_calls);

// The whole program: banner, command line, conversion. Returns the exit status.
int run_wfconv(int argc, const char* const* argv, std::FILE* console, OutputCalls csv_calls = {});

}  // namespace wfconv

#endif  // WFCONV_APP_RUN_OPTIONS_H_
