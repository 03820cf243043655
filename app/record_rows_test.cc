// The reader of a record's rows: pieces, stops and progress, against the record's own bytes.

#include "app/record_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::ScratchFolder;

// A record of `count` samples (three of the reader's pieces and a part) in a scratch folder.
struct LongRecord {
  explicit LongRecord(long count) {
    RecordValues values;
    values.nr_pt = count;
    samples = sine_burst_samples(count);
    // The members are built before this body runs, so name() already has its folder. A failed
    // write is only noted here, since a fatal assertion cannot be used in a constructor.
    EXPECT_TRUE(testing::write_file(name(), make_record(make_header_text(values), samples)));
  }
  std::string name() const { return scratch.path("in.dat"); }
  ScratchFolder scratch;
  std::string samples;
};

// Keeps what progress tells and answers the stop request. The control it makes points back at this
// object, which must therefore stay in place while that control is in use.
struct Told {
  std::vector<std::uint64_t> done;
  std::uint64_t expected = 0;
  int stop_after = -1;  // calls of the stop request answered no before it says stop
  int asked = 0;

  RunControl control() {
    RunControl made;
    made.progress = {[](void* context, std::uint64_t rows_done, std::uint64_t rows_expected) {
                       auto* told = static_cast<Told*>(context);
                       told->done.push_back(rows_done);
                       told->expected = rows_expected;
                     },
                     this};
    made.stop = {[](void* context) {
                   auto* told = static_cast<Told*>(context);
                   // A negative stop_after ends the test early, so asked is not even counted. With
                   // stop_after 1, the first call compares 0 with 1 and says no; the second
                   // compares 1 with 1 and says stop.
                   return told->stop_after >= 0 && told->asked++ >= told->stop_after;
                 },
                 this};
    return made;
  }
};

TEST(RecordRows, ProgressRisesToTheRowsReadAndAPassOverReadsNothingInto) {
  const LongRecord record(3'500'000);
  RecordReader reader;
  ASSERT_EQ(open_record(record.name().c_str(), &reader).kind, OutcomeKind::CONVERTED);
  Told told;
  // The same Told serves the skip and the read, so the counts must run on from one to the other:
  // 1,000,000 passed over and 2,500,000 read end at 3,500,000.
  EXPECT_EQ(skip_rows(&reader, 1'000'000, told.control()).rows_written, 1'000'000u);
  // Room for more rows than the 2,500,000 left: asking beyond the record's end still counts as
  // converted.
  std::vector<std::int8_t> samples(3'000'000);
  RowArrays into;
  into.samples = samples.data();
  const Outcome outcome = read_rows(&reader, samples.size(), into, told.control());
  EXPECT_EQ(outcome.kind, OutcomeKind::CONVERTED);
  EXPECT_EQ(outcome.rows_written, 2'500'000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples.data()), 2'500'000),
            record.samples.substr(1'000'000));
  // Fatal when it fails, because back() below needs at least one entry.
  ASSERT_GE(told.done.size(), 3u);
  EXPECT_TRUE(std::is_sorted(told.done.begin(), told.done.end()));
  EXPECT_EQ(told.done.back(), 3'500'000u);
  EXPECT_EQ(told.expected, 3'500'000u);
}

TEST(RecordRows, AStopBetweenPiecesKeepsTheRowsReadAndEndsTheReader) {
  const LongRecord record(3'500'000);
  RecordReader reader;
  ASSERT_EQ(open_record(record.name().c_str(), &reader).kind, OutcomeKind::CONVERTED);
  Told told;
  told.stop_after = 1;  // one piece read, then stop
  std::vector<std::int8_t> samples(3'500'000);
  RowArrays into;
  into.samples = samples.data();
  // The array has room for the whole record, so only the stop can cut the count short. The later
  // read passes no control, so its STOPPED comes from the reader itself.
  const Outcome outcome = read_rows(&reader, samples.size(), into, told.control());
  EXPECT_EQ(outcome.kind, OutcomeKind::STOPPED);
  EXPECT_EQ(outcome.message, nullptr);
  ASSERT_GT(outcome.rows_written, 0u);
  ASSERT_LT(outcome.rows_written, 3'500'000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples.data()), outcome.rows_written),
            record.samples.substr(0, outcome.rows_written));
  // A stopped reader reads no more.
  EXPECT_EQ(read_rows(&reader, 10, into).kind, OutcomeKind::STOPPED);
}

}  // namespace
}  // namespace wfconv
