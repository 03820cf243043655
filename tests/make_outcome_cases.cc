// Lays out the table of outcomes (outcome_cases.h) in a folder and prints it, for the front ends
// tested outside C++: one case a line, its fields separated by tabs: name, input, output, kind,
// message line, system error (-1: any), the file it concerns (NONE, INPUT, OUTPUT), whether a read
// comes to the same (1 or 0), and the rows.
//   make_outcome_cases FOLDER

#include <cstdio>

#include "tests/outcome_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_outcome_cases FOLDER\n", stderr);
    return 2;
  }
  const auto cases = wfconv::testing::lay_out_outcome_cases(argv[1]);
  if (cases.empty()) {
    std::fputs("make_outcome_cases: cannot lay out the cases\n", stderr);
    return 1;
  }
  static const char* const files[] = {"NONE", "INPUT", "OUTPUT"};
  for (const auto& c : cases) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%d\t%s\t%d\t%llu\n", c.name.c_str(), c.input.c_str(),
                c.output.c_str(), wfconv::testing::kind_name(c.kind), c.message.c_str(), c.os_error,
                files[static_cast<int>(c.os_error_file)], c.reads_too ? 1 : 0,
                static_cast<unsigned long long>(c.rows));
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
