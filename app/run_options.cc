/*
 * Sorts the arguments by position alone, an optional first "-u" and then two names, without
 * touching a file.
 */
#include "app/run_options.h"

namespace wfconv {
namespace {

constexpr const char* ARGUMENT_LIST_MESSAGE =
    "*** Error - invalid argument list:\n"
    "   wfcnv [-u] infile outfile\n";

// "-u" with the letter in either case, and nothing else.
bool is_unscaled_option(const char* argument) {
  // The tests stop at the first mismatch, so "" and "-" are not read past their terminating zero.
  return argument[0] == '-' && (argument[1] == 'u' || argument[1] == 'U') && argument[2] == 0;
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, RunOptions* options, std::FILE* console) {
  int first_name = 1;
  if (argc >= 3 && is_unscaled_option(argv[1])) {
    options->unscaled = true;
    first_name = 2;
  }
  // For "-u a.dat" argc is 3 and first_name 2, which leaves one name: an error, with unscaled
  // already set.
  if (argc - first_name < 2) {
    std::fputs(ARGUMENT_LIST_MESSAGE, console);
    return STATUS_FAILURE;
  }
  options->input_name = argv[first_name];
  options->output_name = argv[first_name + 1];
  return STATUS_SUCCESS;
}

}  // namespace wfconv
