/*
 * Checks the parser on a table of argument lists, then whole conversions in which one write
 * request fails. The second test counts the requests of an undisturbed run and repeats the run
 * with the first failing, then the second, and so on. It does so for three ways of carrying the
 * rows, and compares the results of those that share a buffer size.
 */
#include "app/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::read_file;
using testing::ScratchFolder;

const std::string& ARGUMENT_ERROR = testing::text::ARGUMENT_LIST;

TEST(ParseCommandLine, ReadsTheOptionOnlyInFirstPlace) {
  struct Case {
    std::vector<const char*> arguments;  // after the program name
    int status;
    bool unscaled;
    const char* input;
    const char* output;
  };
  // {"-u", "a.dat"} and {"-u2", "a.dat"} are equally long, but only the first fails: its "-u" is
  // taken as the option and leaves one name, while "-u2" is itself a name.
  const Case cases[] = {
      {{"a.dat", "b.csv"}, 1, false, "a.dat", "b.csv"},
      {{"-u", "a.dat", "b.csv"}, 1, true, "a.dat", "b.csv"},
      {{"-U", "a.dat", "b.csv"}, 1, true, "a.dat", "b.csv"},
      {{"a.dat", "-u"}, 1, false, "a.dat", "-u"},
      {{"-u2", "a.dat"}, 1, false, "-u2", "a.dat"},
      {{"/u", "a.dat"}, 1, false, "/u", "a.dat"},
      {{"-", "a.dat"}, 1, false, "-", "a.dat"},
      {{"-u", "a.dat", "b.csv", "c", "d"}, 1, true, "a.dat", "b.csv"},
      {{"a.dat", "b.csv", "c"}, 1, false, "a.dat", "b.csv"},
      {{}, 0, false, nullptr, nullptr},
      {{"a.dat"}, 0, false, nullptr, nullptr},
      {{"-u"}, 0, false, nullptr, nullptr},
      {{"-u", "a.dat"}, 0, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"wfconv"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // Fresh for each case, since the parser sets unscaled to true but never back to false.
    RunOptions options;
    int status = -1;
    std::string console = capture_console([&](std::FILE* out) {
      status = parse_command_line(static_cast<int>(argv.size()), argv.data(), &options, out);
    });
    std::string line = argv.size() > 1 ? argv[1] : "";
    EXPECT_EQ(status, c.status) << line;
    EXPECT_EQ(console, c.status == 1 ? "" : ARGUMENT_ERROR) << line;
    // After a failure the options are not compared: {"-u", "a.dat"} has set unscaled before the
    // missing name is noticed.
    if (c.status == 1) {
      EXPECT_EQ(options.unscaled, c.unscaled) << line;
      EXPECT_STREQ(options.input_name, c.input) << line;
      EXPECT_STREQ(options.output_name, c.output) << line;
    }
  }
}

TEST(RunWfconv, EveryInjectedWriteFaultIsReportedOnceAndLeavesAPrefix) {
  ScratchFolder scratch;
  const long count = 200000;  // several buffers of rows
  RecordValues values;
  values.nr_pt = count;
  testing::write_file(scratch.path("in.dat"),
                      make_record(make_header_text(values), sine_burst_samples(count)));
  std::string input = scratch.path("in.dat");
  std::string output = scratch.path("out.csv");
  const char* argv[] = {"wfconv", input.c_str(), output.c_str()};

  // The calling thread alone; as many threads as the machine gives; three with small buffers, so
  // that blocks are written many times and a failure meets them at every stage. Every way makes
  // the same requests, so the n-th one fails at the same bytes: the same CSV and console.
  RunSeams one;
  one.rows.threads = 0;
  RunSeams automatic;
  RunSeams small;
  small.rows.threads = 3;
  small.rows.buffer_size = 48 * 1024;
  std::vector<std::pair<std::string, std::string>> first_way;  // console and CSV by n
  // Each way is a copy, so setting its sink leaves the originals alone; one.rows.buffer_size is
  // still read below.
  for (RunSeams seams : {one, automatic, small}) {
    testing::FaultSink faults;
    seams.csv = faults.sink();
    const std::string how = "threads " + std::to_string(seams.rows.threads) + ", buffers " +
                            std::to_string(seams.rows.buffer_size);
    int status = -1;
    capture_console([&](std::FILE* out) { status = run_wfconv(3, argv, out, seams); });
    ASSERT_EQ(status, 1) << how;
    const std::string complete = read_file(output);
    const int writes_needed = faults.calls();
    // More than two requests, so that a failure is also tried between the first and the last.
    ASSERT_GT(writes_needed, 2) << how;

    // Goes one past the last request: if 3 are needed, n = 4 meets no fault, and that run must
    // succeed with the complete CSV.
    for (int n = 1; n <= writes_needed + 1; ++n) {
      // Assigned over, not declared anew: seams.csv was taken from this very object, and the
      // counts below are read from it.
      faults = testing::FaultSink{};
      faults.fail_at = n;
      std::string console =
          capture_console([&](std::FILE* out) { status = run_wfconv(3, argv, out, seams); });
      std::string csv = read_file(output);
      bool failed = n <= writes_needed;
      EXPECT_EQ(status, failed ? 0 : 1) << how << ", write " << n;
      std::size_t messages = 0;
      for (std::size_t at = console.find(testing::text::ERROR_START); at != std::string::npos;
           at = console.find(testing::text::ERROR_START, at + 1)) {
        ++messages;
      }
      EXPECT_EQ(messages, failed ? 1u : 0u) << how << ", write " << n;
      if (failed) {
        EXPECT_NE(console.find(testing::text::WRITE_OUTPUT), std::string::npos);
        // What went out before the failed request, then that request once more at the close
        // (unless the failed one was the close's own): nothing after the failed bytes.
        const bool sent_again = faults.calls() > n;
        // For example, with 100 bytes out before a failed request of 40, the CSV holds 140 bytes
        // if that request was sent again and 100 if not.
        EXPECT_EQ(csv.size(),
                  faults.written_before_failure + (sent_again ? faults.failed_request : 0))
            << how << ", write " << n;
      }
      // A CSV longer than the complete one fails here too, as compare then sees strings of
      // different lengths.
      EXPECT_EQ(complete.compare(0, csv.size(), csv), 0)
          << how << ", write " << n << ": not a prefix";
      if (!failed) {
        // A prefix could still be cut short, so an undisturbed run must match in full. Comparing
        // inside EXPECT_TRUE keeps a mismatch from printing both large texts.
        EXPECT_TRUE(csv == complete) << how;
      }
      // Other buffer sizes divide the rows into other requests, so there the n-th failure falls at
      // different bytes and cannot be compared.
      if (seams.rows.buffer_size == one.rows.buffer_size) {
        const auto n_index = static_cast<std::size_t>(n - 1);
        // The first way adds one entry a round, n = 1 at index 0; a later way with the same buffer
        // size finds that entry and is held to it.
        if (first_way.size() <= n_index) {
          first_way.emplace_back(console, csv);
        } else {
          EXPECT_EQ(console, first_way[n_index].first) << how << ", write " << n;
          EXPECT_TRUE(csv == first_way[n_index].second) << how << ", write " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wfconv
