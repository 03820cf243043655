// The one table of outcomes (outcome_cases.h), run through the command and the drop program's
// entry, each coming to the case's kind, message line and system error; the Python module and
// the page run the same table on their side.

#include <gtest/gtest.h>

#include <string>

#include "app/drop_records.h"
#include "tests/outcome_cases.h"
#include "tests/test_support.h"
#include "tests/wfconv_program.h"

namespace wfconv::testing {
namespace {

// Text is copied out of the local buffer into the returned string, so the result outlives the
// call.
std::string message_of(const Outcome& outcome) {
  char text[8192];
  message_text(outcome, text, sizeof text);
  return text;
}

void expect_os_error(const Outcome& outcome, const OutcomeCase& expected) {
  // With ANY_OS_ERROR the check only asks that some error number was carried; the file it belongs
  // to is still compared exactly below.
  if (expected.os_error == ANY_OS_ERROR) {
    EXPECT_NE(outcome.os_error, 0);
  } else {
    EXPECT_EQ(outcome.os_error, expected.os_error);
  }
  EXPECT_EQ(outcome.os_error_file, expected.os_error_file);
}

TEST(OutcomeTable, TheCommandPrintsEachCasesMessageAndStatus) {
  ScratchFolder scratch;
  // Each test lays the table out afresh in its own folder, because converting a case changes what
  // its output holds and a second run would start from other files.
  const std::vector<OutcomeCase> cases = lay_out_outcome_cases(scratch.folder);
  ASSERT_FALSE(cases.empty());
  for (const OutcomeCase& expected : cases) {
    SCOPED_TRACE(expected.name);
    const ProgramOutcome run = run_wfconv({expected.input, expected.output});
    EXPECT_EQ(run.status, expected.kind == OutcomeKind::CONVERTED ? 1 : 0);
    if (expected.kind == OutcomeKind::CONVERTED) {
      EXPECT_EQ(run.out.find(text::ERROR_START), std::string::npos) << run.out;
    } else {
      // Only the end of the output is compared, since other text may precede the message. The size
      // check must come first: with a shorter output the subtraction would wrap round and substr
      // would throw.
      const std::string last_line = console_lines(expected.message + "\n");
      ASSERT_GE(run.out.size(), last_line.size());
      EXPECT_EQ(run.out.substr(run.out.size() - last_line.size()), last_line);
    }
  }
}

TEST(OutcomeTable, TheDropEntryComesToEachCasesOutcome) {
  ScratchFolder scratch;
  const std::vector<OutcomeCase> cases = lay_out_outcome_cases(scratch.folder);
  ASSERT_FALSE(cases.empty());
  for (const OutcomeCase& expected : cases) {
    SCOPED_TRACE(expected.name);
    std::string csv;
    // Only the input path is passed in; the CSV name comes back through the second argument and
    // must equal the one in the table.
    const Outcome outcome = drop_record(expected.input.c_str(), &csv);
    EXPECT_EQ(csv, expected.output);
    EXPECT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(message_of(outcome), expected.message);
    expect_os_error(outcome, expected);
    EXPECT_EQ(outcome.rows_written, expected.rows);
  }
}

TEST(OutcomeTable, AReadComesToTheConversionsOutcome) {
  ScratchFolder scratch;
  for (const OutcomeCase& expected : lay_out_outcome_cases(scratch.folder)) {
    if (!expected.reads_too) continue;
    SCOPED_TRACE(expected.name);
    RecordReader reader;
    Outcome outcome = open_record(expected.input.c_str(), &reader);
    std::uint64_t rows = 0;
    // Here CONVERTED means only that the record opened. Otherwise the outcome of opening is the
    // one judged below, with rows left at 0.
    if (outcome.kind == OutcomeKind::CONVERTED) {
      // Room for two samples per claimed row. The extra one keeps the vector from being empty, so
      // data() points at real storage even when the record claims 0 rows.
      std::vector<std::int8_t> samples(reader.rows_claimed * 2 + 1);
      RowArrays into;
      into.samples = samples.data();
      // Replaces the outcome of opening, so that the checks below judge the reading itself.
      outcome = read_rows(&reader, reader.rows_claimed, into);
      rows = outcome.rows_written;
    }
    EXPECT_EQ(outcome.kind, expected.kind);
    EXPECT_EQ(message_of(outcome), expected.message);
    expect_os_error(outcome, expected);
    EXPECT_EQ(rows, expected.rows);
  }
}

}  // namespace
}  // namespace wfconv::testing
