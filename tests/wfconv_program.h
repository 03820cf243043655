// Starting the built wfconv from an end-to-end test: its path and the emulator a cross-built one
// runs under come from the build (WFCONV_BINARY, WFCONV_EMULATOR).

#ifndef WFCONV_TESTS_WFCONV_PROGRAM_H_
#define WFCONV_TESTS_WFCONV_PROGRAM_H_

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace wfconv::testing {

// The command that starts wfconv with arguments. A cross-built wfconv runs under the emulator
// (its command, tab-separated, in WFCONV_EMULATOR).
inline std::vector<std::string> wfconv_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  const std::string emulator = WFCONV_EMULATOR;
  for (std::size_t start = 0; start < emulator.size();) {
    std::size_t end = emulator.find('\t', start);
    if (end == std::string::npos) end = emulator.size();
    command.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  command.push_back(WFCONV_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Runs wfconv with arguments, feeding standard input from a pipe with stdin_bytes.
inline ProgramOutcome run_wfconv(const std::vector<std::string>& arguments,
                                 const std::string& stdin_bytes = "", unsigned closed_streams = 0) {
  std::vector<std::string> command = wfconv_command(arguments);
  const std::string program = command.front();
  command.erase(command.begin());
  return run_program(program, command, stdin_bytes, closed_streams);
}

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_WFCONV_PROGRAM_H_
