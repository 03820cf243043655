// The one table of outcomes that every front end is checked against: records laid out in a
// folder, each named so that its CSV is the name the drop program gives it, with the kind,
// message line and system error a conversion of it comes to.

#ifndef WFCONV_TESTS_OUTCOME_CASES_H_
#define WFCONV_TESTS_OUTCOME_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "app/outcome.h"

namespace wfconv::testing {

struct OutcomeCase {
  std::string name;    // what the case shows, one word
  std::string input;   // the record's path
  std::string output;  // the CSV's path: csv_name_for(input)
  OutcomeKind kind;
  std::string message;  // the command's message line without its line end; "" when converted
  // The system's error number the outcome carries, 0 for none; ANY_OS_ERROR where the platform
  // chooses which (an open of a folder on Windows).
  int os_error;
  OutcomeFile os_error_file;
  bool reads_too;      // a read of the input comes to the same outcome (the output plays no part)
  std::uint64_t rows;  // rows written (or read)
};
constexpr int ANY_OS_ERROR = -1;

// Writes the cases' files into `folder` (an empty folder) and returns the cases. The conversion
// of a case is to be made once: it changes what its output holds.
std::vector<OutcomeCase> lay_out_outcome_cases(const std::string& folder);

// The kind's name as the table's text has it: "CONVERTED", "INPUT_NOT_OPENED" and so on.
const char* kind_name(OutcomeKind kind);

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_OUTCOME_CASES_H_
