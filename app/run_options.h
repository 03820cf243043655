// The command line of wfconv:
//
//   wfconv [-u] infile outfile
//
// The exit status is 1 after a complete conversion and 0 after any failure: the reverse of the
// common convention, kept because scripts rely on it. The run itself is run_sequence.h's.

#ifndef WFCONV_APP_RUN_OPTIONS_H_
#define WFCONV_APP_RUN_OPTIONS_H_

#include <cstdio>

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

}  // namespace wfconv

#endif  // WFCONV_APP_RUN_OPTIONS_H_
