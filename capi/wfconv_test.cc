// The C interface against the command's own CSV: the rows read are the CSV's rows, every failure
// kind comes with the command's message, and a record is walked in pieces in any order.

#include "capi/wfconv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "text/number_text.h"
#include "tools/record_builder.h"

namespace wfconv::testing {
namespace {

std::string real_text(double value) {
  char text[REAL_TEXT_CAPACITY];
  return std::string(text, write_real_text(text, value));
}

// The CSV the rows read through the reader make, in the scaled layout.
std::string scaled_csv_of_rows(const std::vector<double>& time, const std::vector<double>& volts,
                               int step, std::uint64_t rows) {
  std::string csv;
  for (std::uint64_t k = 0; k < rows; ++k) {
    csv += real_text(time[k]);
    for (int s = 0; s < step; ++s)
      csv += "," + real_text(volts[k * static_cast<unsigned>(step) + static_cast<unsigned>(s)]);
    csv += "\r\n";
  }
  return csv;
}

std::string raw_csv_of_rows(const std::vector<std::int8_t>& samples, int step, std::uint64_t rows) {
  std::string csv;
  for (std::uint64_t k = 0; k < rows; ++k) {
    csv += std::to_string(k * static_cast<unsigned>(step));
    for (int s = 0; s < step; ++s)
      csv +=
          "," + std::to_string(samples[k * static_cast<unsigned>(step) + static_cast<unsigned>(s)]);
    csv += "\r\n";
  }
  return csv;
}

struct Layout {
  const char* name;
  bool envelope;
  long nr_pt;
};

class EveryLayout : public ::testing::TestWithParam<Layout> {};

// Read whole, then in pieces of 7 rows, the rows print as the converted CSV, scaled and raw.
TEST_P(EveryLayout, RowsReadArePrintedAsTheCsvConvertedOfTheSameRecord) {
  const Layout layout = GetParam();
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = layout.nr_pt;
  values.envelope = layout.envelope;
  values.pt_off = 3;
  values.yoff = 14;
  const std::string samples =
      layout.envelope ? envelope_samples(layout.nr_pt) : sine_burst_samples(layout.nr_pt);
  ASSERT_TRUE(write_file(scratch.path("in.dat"), make_record(make_header_text(values), samples)));
  wfconv_outcome outcome;
  ASSERT_EQ(wfconv_convert(scratch.path("in.dat").c_str(), scratch.path("v.csv").c_str(), 0,
                           nullptr, &outcome),
            WFCONV_CONVERTED);
  ASSERT_EQ(wfconv_convert(scratch.path("in.dat").c_str(), scratch.path("r.csv").c_str(), 1,
                           nullptr, &outcome),
            WFCONV_CONVERTED);
  EXPECT_STREQ(outcome.message, "");

  wfconv_header header;
  wfconv_reader* reader = nullptr;
  ASSERT_EQ(wfconv_open(scratch.path("in.dat").c_str(), nullptr, &header, &reader, &outcome),
            WFCONV_CONVERTED);
  EXPECT_EQ(header.envelope, layout.envelope ? 1 : 0);
  EXPECT_EQ(header.nr_pt, layout.nr_pt);
  const std::uint64_t rows = header.rows;
  EXPECT_EQ(outcome.rows, 0u);
  const auto step = static_cast<std::size_t>(header.step);
  std::vector<std::int8_t> raw(rows * step);
  std::vector<double> time(rows), volts(rows * step);
  for (const std::uint64_t piece : {rows, std::uint64_t{7}}) {
    std::fill(time.begin(), time.end(), -1.0);
    for (std::uint64_t first = 0; first < rows; first += piece) {
      std::uint64_t got = 0;
      ASSERT_EQ(wfconv_read_rows(reader, first, piece, raw.data() + first * step,
                                 time.data() + first, volts.data() + first * step, &got, &outcome),
                WFCONV_CONVERTED);
      EXPECT_EQ(got, std::min(piece, rows - first));
    }
    EXPECT_EQ(scaled_csv_of_rows(time, volts, header.step, rows), read_file(scratch.path("v.csv")));
    EXPECT_EQ(raw_csv_of_rows(raw, header.step, rows), read_file(scratch.path("r.csv")));
  }
  // Beyond the last row nothing is read, and that is no failure.
  std::uint64_t got = 1;
  EXPECT_EQ(wfconv_read_rows(reader, rows + 5, 3, raw.data(), nullptr, nullptr, &got, &outcome),
            WFCONV_CONVERTED);
  EXPECT_EQ(got, 0u);
  wfconv_close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EveryLayout,
    ::testing::Values(Layout{"single", false, 3000}, Layout{"envelope", true, 3000},
                      Layout{"odd_envelope", true, 2999}, Layout{"one_sample", false, 1}),
    [](const auto& layout_info) { return std::string(layout_info.param.name); });

// A row asked for again, before the reader's place, reads the same as at first; one after it
// passes over the rows between.
TEST(Reader, RowsAreReadInAnyOrderAsFromTheStart) {
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = 3'000'000;  // several of the reader's pieces
  const std::string samples = sine_burst_samples(values.nr_pt);
  ASSERT_TRUE(write_file(scratch.path("in.dat"), make_record(make_header_text(values), samples)));
  wfconv_reader* reader = nullptr;
  ASSERT_EQ(wfconv_open(scratch.path("in.dat").c_str(), nullptr, nullptr, &reader, nullptr),
            WFCONV_CONVERTED);
  std::vector<std::int8_t> got(10);
  for (const std::uint64_t first : {2'500'000u, 17u, 17u, 2'999'995u, 0u}) {
    std::uint64_t read = 0;
    ASSERT_EQ(wfconv_read_rows(reader, first, 10, got.data(), nullptr, nullptr, &read, nullptr),
              WFCONV_CONVERTED);
    const std::uint64_t expected = std::min<std::uint64_t>(10, 3'000'000 - first);
    ASSERT_EQ(read, expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), expected),
              samples.substr(first, expected))
        << "from row " << first;
  }
  wfconv_close(reader);
}

// Every failure the library can meet: its kind, the command's message line, and the system's
// error where there was one.
TEST(Outcomes, EveryFailureHasItsKindAndTheCommandsMessage) {
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = 1000;
  const std::string good = make_record(make_header_text(values), sine_burst_samples(1000));
  ASSERT_TRUE(write_file(scratch.path("good.dat"), good));
  ASSERT_TRUE(write_file(scratch.path("short.dat"), good.substr(0, good.size() - 10)));
  ASSERT_TRUE(write_file(scratch.path("not.dat"), std::string(600, 'x')));
  ASSERT_TRUE(write_file(scratch.path("tiny.dat"), "XINCR 1"));
  ASSERT_TRUE(write_file(
      scratch.path("nomark.dat"),
      make_header_text(values) + std::string(600 - make_header_text(values).size(), ' ')));
  const std::string missing = scratch.path("missing.dat");
  const std::string good_name = scratch.path("good.dat");
  struct Case {
    std::string input, output;
    int kind;
    std::string message;
    int os_error;
    int os_error_file;
    std::uint64_t rows;
  };
  const auto line = [](const std::string& text) { return text.substr(0, text.size() - 1); };
  const std::vector<Case> cases = {
      {missing, scratch.path("a.csv"), WFCONV_INPUT_NOT_OPENED,
       line(text::open_input_error(missing)), ENOENT, WFCONV_INPUT_FILE, 0},
      {good_name, scratch.folder, WFCONV_OUTPUT_REFUSED,
       line(text::output_name_error(scratch.folder)), EISDIR, WFCONV_OUTPUT_FILE, 0},
      {good_name, good_name, WFCONV_OUTPUT_REFUSED, line(text::output_name_error(good_name)), 0,
       WFCONV_NO_FILE, 0},
      {scratch.path("not.dat"), scratch.path("b.csv"), WFCONV_NOT_A_RECORD, line(text::NOT_XKW), 0,
       WFCONV_NO_FILE, 0},
      {scratch.path("tiny.dat"), scratch.path("c.csv"), WFCONV_NOT_A_RECORD,
       line(text::HEADER_READ), 0, WFCONV_NO_FILE, 0},
      {scratch.path("nomark.dat"), scratch.path("d.csv"), WFCONV_NO_SAMPLE_BLOCK,
       line(text::INPUT_READ), 0, WFCONV_NO_FILE, 0},
      {scratch.path("short.dat"), scratch.path("e.csv"), WFCONV_SHORT_INPUT, line(text::READ_DATA),
       0, WFCONV_NO_FILE, 990},
      {good_name, "/dev/full", WFCONV_WRITE_FAILED, line(text::WRITE_OUTPUT), ENOSPC,
       WFCONV_OUTPUT_FILE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    wfconv_outcome outcome;
    EXPECT_EQ(wfconv_convert(c.input.c_str(), c.output.c_str(), 0, nullptr, &outcome), c.kind);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.os_error, c.os_error);
    EXPECT_EQ(outcome.os_error_file, c.os_error_file);
    EXPECT_EQ(outcome.rows, c.rows);
    if (c.kind == WFCONV_OUTPUT_REFUSED || c.kind == WFCONV_WRITE_FAILED) continue;
    // A read of the same record comes to the same outcome.
    wfconv_reader* reader = nullptr;
    int kind = wfconv_open(c.input.c_str(), nullptr, nullptr, &reader, &outcome);
    if (kind == WFCONV_CONVERTED) {
      std::vector<std::int8_t> samples(2000);
      kind = wfconv_read_rows(reader, 0, 2000, samples.data(), nullptr, nullptr, nullptr, &outcome);
    }
    wfconv_close(reader);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.os_error, c.os_error);
    EXPECT_EQ(outcome.rows, c.rows);
  }
}

int stop_now(void*) {
  return 1;
}

TEST(Outcomes, AStopRequestEndsAConversionAndARead) {
  ScratchFolder scratch;
  RecordValues values;
  values.nr_pt = 100;
  ASSERT_TRUE(write_file(scratch.path("in.dat"),
                         make_record(make_header_text(values), sine_burst_samples(100))));
  wfconv_control control{&stop_now, nullptr, nullptr};
  wfconv_outcome outcome;
  EXPECT_EQ(wfconv_convert(scratch.path("in.dat").c_str(), scratch.path("out.csv").c_str(), 0,
                           &control, &outcome),
            WFCONV_STOPPED);
  EXPECT_STREQ(outcome.message, "");
  wfconv_reader* reader = nullptr;
  EXPECT_EQ(wfconv_open(scratch.path("in.dat").c_str(), &control, nullptr, &reader, &outcome),
            WFCONV_STOPPED);
  EXPECT_EQ(reader, nullptr);
}

TEST(Outcomes, NullPointersAreABadCallThatDoesNothing) {
  wfconv_outcome outcome;
  EXPECT_EQ(wfconv_convert(nullptr, "x.csv", 0, nullptr, &outcome), WFCONV_BAD_CALL);
  EXPECT_EQ(outcome.kind, WFCONV_BAD_CALL);
  EXPECT_EQ(wfconv_open("x.dat", nullptr, nullptr, nullptr, &outcome), WFCONV_BAD_CALL);
  wfconv_reader* reader = reinterpret_cast<wfconv_reader*>(&outcome);
  EXPECT_EQ(wfconv_open(nullptr, nullptr, nullptr, &reader, &outcome), WFCONV_BAD_CALL);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(wfconv_read_rows(nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr, &outcome),
            WFCONV_BAD_CALL);
  wfconv_close(nullptr);
  EXPECT_STREQ(wfconv_version(), WFCONV_VERSION);
}

}  // namespace
}  // namespace wfconv::testing
