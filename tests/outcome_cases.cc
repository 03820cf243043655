/*
 * Prepares input files in a folder and pairs them with the results a conversion of each should
 * give, so that tests in C++ and elsewhere can check against one table. The files are written
 * first, and the table is built only if that worked, since its rows rely on what is on disk. The
 * case of a full disk is added last, where the system offers one.
 */
#include "tests/outcome_cases.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv::testing {

const char* kind_name(OutcomeKind kind) {
  // Indexed by the enum's value without a range check, so the order here has to follow that of
  // OutcomeKind.
  static const char* const names[OUTCOME_KINDS] = {
      "CONVERTED",   "INPUT_NOT_OPENED", "OUTPUT_REFUSED", "NOT_A_RECORD", "NO_SAMPLE_BLOCK",
      "SHORT_INPUT", "WRITE_FAILED",     "OUT_OF_MEMORY",  "STOPPED"};
  return names[static_cast<int>(kind)];
}

// Needs a folder without an earlier layout: creating folder.csv fails if it exists, and the result
// is then empty, which make_outcome_cases reports as failure.
std::vector<OutcomeCase> lay_out_outcome_cases(const std::string& folder) {
  const auto path = [&](const char* name) { return folder + "/" + name; };
  // Cuts the last character, the message's line break, as the table is printed one case a line.
  const auto line = [](const std::string& text) { return text.substr(0, text.size() - 1); };
  RecordValues values;
  values.nr_pt = 1000;
  const std::string good = make_record(make_header_text(values), sine_burst_samples(1000));
  const std::string header_only = make_header_text(values);
  // Sizes pick the stage that fails: the 7 bytes of tiny.dat end inside the 512-byte header block,
  // while 600 bytes get past it.
  bool laid_out =
      write_file(path("good.dat"), good) && write_file(path("folder.dat"), good) &&
      write_file(path("same.csv"), good) && write_file(path("kept.dat"), good) &&
      write_file(path("kept.csv"), good) && write_file(path("tiny.dat"), "XINCR 1") &&
      write_file(path("text.dat"), std::string(600, 'x')) &&
      write_file(path("nomark.dat"), header_only + std::string(600 - header_only.size(), ' ')) &&
      write_file(path("short.dat"), good.substr(0, good.size() - 10));
#ifdef _WIN32
  laid_out = laid_out && CreateDirectoryA(path("folder.csv").c_str(), nullptr) != 0;
  const int folder_error = ANY_OS_ERROR;
#else
  laid_out = laid_out && ::mkdir(path("folder.csv").c_str(), 0700) == 0;
  const int folder_error = EISDIR;
#endif
  if (!laid_out) return {};
  // In the last row, 10 bytes cut from 1000 one-byte samples leave 990 rows.
  std::vector<OutcomeCase> cases = {
      {"converted", path("good.dat"), path("good.csv"), OutcomeKind::CONVERTED, "", 0,
       OutcomeFile::NONE, true, 1000},
      {"missing", path("missing.dat"), path("missing.csv"), OutcomeKind::INPUT_NOT_OPENED,
       line(text::open_input_error(path("missing.dat"))), ENOENT, OutcomeFile::INPUT, true, 0},
      {"folder", path("folder.dat"), path("folder.csv"), OutcomeKind::OUTPUT_REFUSED,
       line(text::output_name_error(path("folder.csv"))), folder_error, OutcomeFile::OUTPUT, false,
       0},
      {"itself", path("same.csv"), path("same.csv"), OutcomeKind::OUTPUT_REFUSED,
       line(text::output_name_error(path("same.csv"))), 0, OutcomeFile::NONE, false, 0},
      {"record", path("kept.dat"), path("kept.csv"), OutcomeKind::OUTPUT_REFUSED,
       line(text::output_name_error(path("kept.csv"))), 0, OutcomeFile::NONE, false, 0},
      {"tiny", path("tiny.dat"), path("tiny.csv"), OutcomeKind::NOT_A_RECORD,
       line(text::HEADER_READ), 0, OutcomeFile::NONE, true, 0},
      {"text", path("text.dat"), path("text.csv"), OutcomeKind::NOT_A_RECORD, line(text::NOT_XKW),
       0, OutcomeFile::NONE, true, 0},
      {"nomark", path("nomark.dat"), path("nomark.csv"), OutcomeKind::NO_SAMPLE_BLOCK,
       line(text::INPUT_READ), 0, OutcomeFile::NONE, true, 0},
      {"short", path("short.dat"), path("short.csv"), OutcomeKind::SHORT_INPUT,
       line(text::READ_DATA), 0, OutcomeFile::NONE, true, 990},
  };
#ifndef _WIN32
  // A full disk: the CSV's name leads to the device that is always full.
  if (write_file(path("full.dat"), good) && ::symlink("/dev/full", path("full.csv").c_str()) == 0) {
    // Left out without an error if the link can't be made, so callers can't count on this case.
    cases.push_back({"full", path("full.dat"), path("full.csv"), OutcomeKind::WRITE_FAILED,
                     line(text::WRITE_OUTPUT), ENOSPC, OutcomeFile::OUTPUT, false, 0});
  }
#endif
  return cases;
}

}  // namespace wfconv::testing
