#include "csv/sample_rows.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "csv/row_text.h"
#include "tests/reference_number_text.h"
#include "tests/test_support.h"
#include "text/number_text.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::read_file;
using testing::ScratchFolder;

const std::string& READ_DATA = testing::text::READ_DATA;
const std::string& WRITE_OUTPUT = testing::text::WRITE_OUTPUT;

using testing::example_header;

struct Conversion {
  int status;
  std::string console;
  std::string csv;
};

// The rows' result as the command shows it: its message printed, and the status for it.
int shown(const RowsResult& rows, std::FILE* console) {
  if (rows.message != nullptr) std::fputs(rows.message, console);
  return rows.message == nullptr ? 1 : 0;
}

// Writes the rows for samples (the input positioned at them) into a scratch CSV file.
Conversion convert_with(const std::string& samples, const WaveformHeader& header, bool unscaled,
                        const RowTuning& tuning, const OutputSink& sink = {}) {
  ScratchFolder scratch;
  testing::write_file(scratch.path("samples"), samples);
  auto input = std::make_unique<InputFile>();
  input->file = ScopedFile(open_input_file(scratch.path("samples").c_str()));
  auto output = std::make_unique<OutputFile>(
      ScopedFile(open_output_file(scratch.path("out.csv").c_str())), sink);
  Conversion result{};
  result.console = capture_console([&](std::FILE* console) {
    result.status =
        shown(write_sample_rows(input.get(), output.get(), header, unscaled, tuning), console);
  });
  input.reset();
  result.csv = read_file(scratch.path("out.csv"));
  return result;
}

Conversion convert(const std::string& samples, const WaveformHeader& header, bool unscaled,
                   testing::FaultSink* faults = nullptr) {
  return convert_with(samples, header, unscaled, RowTuning{},
                      faults != nullptr ? faults->sink() : OutputSink{});
}

// The ways of carrying the rows that must give the same text: the calling thread alone; three
// pool threads with small buffers, so that blocks are many and short; two; threads asked for but
// none started; the threads the machine gives.
std::vector<std::pair<std::string, RowTuning>> formattings() {
  RowTuning alone;
  alone.threads = 0;
  RowTuning small_blocks;
  small_blocks.threads = 3;
  small_blocks.buffer_size = 700;
  RowTuning two;
  two.threads = 2;
  RowTuning no_thread;
  no_thread.threads = 3;
  no_thread.starter = ThreadStarter::none();
  return {{"the calling thread", alone},
          {"three threads, small buffers", small_blocks},
          {"two threads", two},
          {"no thread started", no_thread},
          {"automatic", RowTuning{}}};
}

TEST(SampleRows, OneMessageForHowTheRowsEnded) {
  // The end, the block the input ended short in, the blocks written, the failed write and the
  // finish: which one message, if any, the run prints.
  const std::string MEMORY = testing::text::ALLOCATION;
  struct Case {
    const char* what;
    RowsOutcome outcome;  // no memory, short, short block, write failed, blocks written, finished
    std::string message;
  };
  const Case cases[] = {
      {"complete", {false, false, 0, false, 9, true}, ""},
      {"no memory", {true, false, 0, false, 0, true}, MEMORY},
      {"no memory, and the close failed", {true, false, 0, false, 0, false}, MEMORY},
      {"short", {false, true, 3, false, 3, true}, READ_DATA},
      {"short, the close failed", {false, true, 3, false, 3, false}, READ_DATA},
      // The input ended in the block whose write failed: its complete rows' failed write is not
      // reported.
      {"short in the failed block", {false, true, 3, true, 3, true}, READ_DATA},
      {"short after the failed block", {false, true, 3, true, 2, true}, WRITE_OUTPUT},
      {"short long after the failed block", {false, true, 7, true, 0, true}, WRITE_OUTPUT},
      {"a failed write", {false, false, 0, true, 4, true}, WRITE_OUTPUT},
      {"a failed close", {false, false, 0, false, 9, false}, WRITE_OUTPUT},
  };
  for (const Case& c : cases) {
    const char* message = rows_message(c.outcome);
    EXPECT_EQ(message == nullptr ? std::string() : std::string(message), c.message) << c.what;
  }
}

TEST(SampleRows, WritesTheFourLayouts) {
  struct Case {
    const char* name;
    bool unscaled;
    bool envelope;
    std::int32_t nr_pt;
    std::string samples;
    std::string csv;
  };
  const std::string bytes = std::string("\x14\x80\xff\x7f\x00\x0e", 6);
  const Case cases[] = {
      {"raw single", true, false, 6, bytes, "0,20\r\n1,-128\r\n2,-1\r\n3,127\r\n4,0\r\n5,14\r\n"},
      {"raw envelope", true, true, 6, bytes, "0,20,-128\r\n2,-1,127\r\n4,0,14\r\n"},
      {"scaled single", false, false, 3, bytes,
       "-0.0005,0.24\r\n-0.000498,-5.68\r\n-0.000496,-0.6\r\n"},
      {"scaled envelope", false, true, 4, bytes, "-0.0005,0.24,-5.68\r\n-0.000496,-0.6,4.52\r\n"},
  };
  for (const Case& c : cases) {
    Conversion result = convert(c.samples, example_header(c.nr_pt, c.envelope), c.unscaled);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.console, "") << c.name;
    EXPECT_EQ(result.csv, c.csv) << c.name;
  }
}

std::string exact(double value) {
  char text[REAL_TEXT_CAPACITY];
  return std::string(text, write_real_text_exact(text, value));
}

TEST(SampleRows, ScaledRowsMatchTheExactRouteRowByRow) {
  // Steps whose positions cross zero and decades and land on ties, in blocks and across refills.
  struct Scale {
    double xincr, pt_off, ymult, yoff, yzero;
  };
  const Scale scales[] = {
      {1.5e-5, 70000, 0.04, 14, 0},
      {0.5, 3.5, 1.0e-7, 0.5, 2.5e-6},
      {1e-3, 99999, 3.0, 0, -1e5},
      {2.5e-7, 0, 0.25, -128, 0.125},
      {1.0e-300, 1e5, 1e300, 0, 0},
      {7.0, -1e6, 1e-3, 0, 999.9995},
      // Magnitudes that pass through a power of ten at a fine step, falling and rising, on
      // either side of zero: -1.000003 to -0.85, 0.999995 up, 99.9999 up, -10.000002 to -5.5.
      {1e-6, 1000003, 0.04, 14, 0},
      {1e-6, -999995, 0.04, 14, 0},
      {1e-5, -9999990, 0.04, 14, 0},
      {3e-7, 33333340, 0.04, 14, 0},
      // Rows of the greatest length, across many buffers: three texts of 13 characters each,
      // "-1.23457e-200", 43 bytes an envelope row.
      {-1.2345678e-200, 0, 1.2345678e-200, 200, 0},
      // The position is (i - PT_OFF) * XINCR in that order; i * XINCR - PT_OFF * XINCR differs.
      {7.112574999863356e-06, 100000.2, 0.04, 14, 0},
  };
  std::string samples;
  for (int k = 0; k < 150001; ++k) samples += static_cast<char>(k * 7 % 256);
  for (const Scale& scale : scales) {
    for (bool envelope : {false, true}) {
      WaveformHeader header;
      header.xincr = scale.xincr;
      header.pt_off = scale.pt_off;
      header.ymult = scale.ymult;
      header.yoff = scale.yoff;
      header.yzero = scale.yzero;
      header.nr_pt = 150000;
      header.envelope = envelope;
      std::string expected;
      auto volts = [&](unsigned char byte) {
        return exact((static_cast<signed char>(byte) - header.yoff) * header.ymult + header.yzero);
      };
      for (std::int64_t i = 0; i < header.nr_pt; i += envelope ? 2 : 1) {
        auto at = static_cast<std::size_t>(i);
        expected += exact((static_cast<double>(i) - header.pt_off) * header.xincr) + "," +
                    volts(static_cast<unsigned char>(samples[at]));
        if (envelope) expected += "," + volts(static_cast<unsigned char>(samples[at + 1]));
        expected += "\r\n";
      }
      for (const auto& [how, calls] : formattings()) {
        Conversion result = convert_with(samples, header, false, calls);
        ASSERT_EQ(result.status, 1) << how;
        ASSERT_EQ(result.csv.size(), expected.size())
            << scale.xincr << (envelope ? " envelope, " : ", ") << how;
        ASSERT_TRUE(result.csv == expected)
            << scale.xincr << (envelope ? " envelope, " : ", ") << how;
      }
    }
  }
}

TEST(SampleRows, PositionsFollowTheIndex) {
  std::string samples(252, '\x14');
  Conversion result = convert(samples, example_header(252, false), false);
  ASSERT_EQ(result.status, 1);
  EXPECT_NE(result.csv.find("\r\n0,0.24\r\n2e-006,0.24\r\n"),
            std::string::npos);  // indices 250, 251
  Conversion raw = convert(samples, example_header(252, false), true);
  EXPECT_EQ(raw.csv.substr(raw.csv.size() - 16), "250,20\r\n251,20\r\n");
}

TEST(SampleRows, PositionsSubtractTheOffsetBeforeScaling) {
  // The position is (i - PT_OFF) * XINCR in that order. Rows of these headers, found by search,
  // round differently at the sixth digit when scaled first, i * XINCR - PT_OFF * XINCR; the texts
  // are the exact reference's for the stated order.
  struct Case {
    double xincr, pt_off;
    std::int32_t row;
    const char* position;
  };
  const Case cases[] = {
      {1e-3, 0.25, 64069, "64.0687"},
      {1e-3, 0.25, 80078, "80.0777"},
      {2.5e-8, 2.5, 13201, "0.000329963"},
      {4e-6, 0.125, 62518, "0.250072"},
      {4e-6, 0.125, 100011, "0.400044"},
      {4e-6, 0.125, 120006, "0.480024"},
      {7.112574999863356e-06, 100000.2, 100000, "-1.42251e-006"},
  };
  const std::string samples(130000, '\x14');
  for (const auto& [how, tuning] : formattings()) {
    WaveformHeader converted;
    Conversion result{};
    for (const Case& c : cases) {
      WaveformHeader header = example_header(static_cast<std::int32_t>(samples.size()), false);
      header.xincr = c.xincr;
      header.pt_off = c.pt_off;
      const std::string what = std::to_string(c.xincr) + ", " + std::to_string(c.pt_off) +
                               ", row " + std::to_string(c.row) + ", " + how;
      ASSERT_EQ(testing::reference_real_text((c.row - c.pt_off) * c.xincr), c.position) << what;
      if (c.xincr != converted.xincr || c.pt_off != converted.pt_off) {  // once a header
        result = convert_with(samples, header, false, tuning);
        converted = header;
      }
      ASSERT_EQ(result.status, 1) << what;
      std::size_t start = 0;
      for (int k = 0; k < c.row; ++k) start = result.csv.find("\r\n", start) + 2;
      EXPECT_EQ(result.csv.substr(start, result.csv.find(',', start) - start), c.position) << what;
    }
  }
}

TEST(SampleRows, RawIndexTextRunsThroughTheThousands) {
  const std::string samples(3002, '\x01');
  for (bool envelope : {false, true}) {
    std::string expected;
    for (int i = 0; i < 3000; i += envelope ? 2 : 1)
      expected += std::to_string(i) + (envelope ? ",1,1\r\n" : ",1\r\n");
    for (const auto& [how, calls] : formattings()) {
      Conversion result = convert_with(samples, example_header(3000, envelope), true, calls);
      EXPECT_EQ(result.status, 1) << how;
      EXPECT_TRUE(result.csv == expected) << (envelope ? "envelope, " : "single, ") << how;
    }
    Conversion result = convert(samples, example_header(3000, envelope), true);
    EXPECT_NE(result.csv.find(envelope ? "\r\n2000,1,1\r\n" : "\r\n2000,1\r\n"), std::string::npos);
  }
}

TEST(SampleRows, RawIndexCarriesAcrossDecades) {
  // Index text is advanced in place: check the digit carries, single and envelope.
  std::string samples(1002, '\x01');
  Conversion single = convert(samples, example_header(1001, false), true);
  EXPECT_NE(single.csv.find("\r\n9,1\r\n10,1\r\n"), std::string::npos);
  EXPECT_NE(single.csv.find("\r\n99,1\r\n100,1\r\n"), std::string::npos);
  EXPECT_EQ(single.csv.substr(single.csv.size() - 17), "\r\n999,1\r\n1000,1\r\n");
  Conversion pairs = convert(samples, example_header(1002, true), true);
  EXPECT_NE(pairs.csv.find("\r\n8,1,1\r\n10,1,1\r\n"), std::string::npos);
  EXPECT_EQ(pairs.csv.substr(pairs.csv.size() - 21), "\r\n998,1,1\r\n1000,1,1\r\n");
}

TEST(SampleRows, NoRowsForCountsOfZeroOrLess) {
  for (std::int32_t nr_pt : {0, -1, -2147483647 - 1}) {
    for (bool unscaled : {false, true}) {
      for (bool envelope : {false, true}) {
        Conversion result = convert("abc", example_header(nr_pt, envelope), unscaled);
        EXPECT_EQ(result.status, 1) << nr_pt;
        EXPECT_EQ(result.console, "") << nr_pt;
        EXPECT_EQ(result.csv, "") << nr_pt;
      }
    }
  }
}

TEST(SampleRows, AnOddEnvelopeCountTakesOneByteBeyond) {
  Conversion result = convert("\x01\x02\x03\x04\x05\x06", example_header(5, true), true);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.csv, "0,1,2\r\n2,3,4\r\n4,5,6\r\n");
  Conversion short_block = convert("\x01\x02\x03\x04\x05", example_header(5, true), true);
  EXPECT_EQ(short_block.status, 0);
  EXPECT_EQ(short_block.console, READ_DATA);
  EXPECT_EQ(short_block.csv, "0,1,2\r\n2,3,4\r\n");
}

TEST(SampleRows, AShortBlockKeepsTheCompleteRows) {
  Conversion result = convert("\x01\x02", example_header(5, false), true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, READ_DATA);
  EXPECT_EQ(result.csv, "0,1\r\n1,2\r\n");
}

TEST(SampleRows, SeveralFormattersMeetAShortInputAsOneThreadDoes) {
  // Samples that end at many points, in every layout: the complete rows, then the message.
  std::string samples;
  for (int k = 0; k < 4001; ++k) samples += static_cast<char>(k * 13 % 256);
  const auto ways = formattings();
  for (bool unscaled : {false, true}) {
    for (bool envelope : {false, true}) {
      for (std::size_t end = 0; end <= samples.size(); end += 397) {
        const std::string given = samples.substr(0, end);
        const Conversion reference =
            convert_with(given, example_header(4000, envelope), unscaled, ways[0].second);
        EXPECT_EQ(reference.status, end > 4000 || (end == 4000 && !envelope) ? 1 : 0);
        for (std::size_t k = 1; k < ways.size(); ++k) {
          const Conversion result =
              convert_with(given, example_header(4000, envelope), unscaled, ways[k].second);
          const std::string what = ways[k].first + ", " + std::to_string(end) + " bytes" +
                                   (unscaled ? ", raw" : "") + (envelope ? ", envelope" : "");
          EXPECT_EQ(result.status, reference.status) << what;
          EXPECT_EQ(result.console, reference.console) << what;
          EXPECT_TRUE(result.csv == reference.csv) << what;
        }
      }
    }
  }
}

TEST(SampleRows, TheLargestCountsStepWithoutOverflow) {
  // Both end in the read error after the bytes run out, rather than looping or wrapping.
  for (bool envelope : {false, true}) {
    Conversion result = convert("\x01\x02\x03\x04", example_header(2147483647, envelope), true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.console, READ_DATA);
  }
}

TEST(SampleRows, ZeroYmultGivesYzeroEverywhere) {
  WaveformHeader header = example_header(3, false);
  header.ymult = 0;
  header.yzero = 1.5;
  EXPECT_EQ(convert(std::string("\x80\x00\x7f", 3), header, false).csv,
            "-0.0005,1.5\r\n-0.000498,1.5\r\n-0.000496,1.5\r\n");
}

TEST(SampleRows, VoltagesFollowTheStatedOrderOfOperations) {
  // (s - YOFF) * YMULT + YZERO is exactly 0 here; YZERO + YMULT * s - YMULT * YOFF is not.
  WaveformHeader header = example_header(2, false);
  header.ymult = 0.004;
  header.yoff = -105;
  header.yzero = 0.048;
  header.pt_off = 0;
  EXPECT_EQ(convert("\x8b\x8c", header, false).csv, "0,0\r\n2e-006,0.004\r\n");
}

TEST(SampleRows, AFailedWriteIsReportedOnce) {
  // Few rows fail at the final flush; many fail while the rows are written.
  for (std::int32_t nr_pt : {3, 100000}) {
    testing::FaultSink full_disk;
    full_disk.fail_from = 1;
    Conversion result =
        convert(std::string(100000, '\x05'), example_header(nr_pt, false), true, &full_disk);
    EXPECT_EQ(result.status, 0) << nr_pt;
    EXPECT_EQ(result.console, WRITE_OUTPUT) << nr_pt;
    EXPECT_EQ(result.csv, "");
  }
}

TEST(SampleRows, ShortWritesStillDeliverEveryByte) {
  std::string samples(50000, '\x05');
  Conversion whole = convert(samples, example_header(50000, false), false);
  testing::FaultSink seven_at_a_time;
  seven_at_a_time.at_most = 7;
  Conversion pieces = convert(samples, example_header(50000, false), false, &seven_at_a_time);
  EXPECT_EQ(pieces.status, 1);
  EXPECT_EQ(pieces.csv, whole.csv);
}

struct LoggedConversion {
  int status = -1;
  std::string console;
  std::string csv;
  testing::FaultSink log;
};

enum class Sink { FILE, FAILING_AT_1, FAILING_AT_2, FAILING_AT_5, DEV_FULL, PIPE_CLOSING };

// Converts into a scratch file, /dev/full or a pipe whose reader stops after 100,000 bytes.
LoggedConversion convert_into(Sink sink, const std::string& samples, const WaveformHeader& header,
                              bool unscaled, const RowTuning& tuning) {
  ScratchFolder scratch;
  testing::write_file(scratch.path("samples"), samples);
  auto input = std::make_unique<InputFile>();
  input->file = ScopedFile(open_input_file(scratch.path("samples").c_str()));
  LoggedConversion result;
  result.log.fail_at = sink == Sink::FAILING_AT_1   ? 1
                       : sink == Sink::FAILING_AT_2 ? 2
                       : sink == Sink::FAILING_AT_5 ? 5
                                                    : 0;
  const OutputSink logged = result.log.sink();
  ScopedFile file;
  std::thread reader;
#ifndef _WIN32
  int ends[2] = {-1, -1};
  if (sink == Sink::PIPE_CLOSING) {
    ::signal(SIGPIPE, SIG_IGN);  // as the program does: a closed pipe is a failed write
    if (::pipe(ends) != 0) std::abort();
    file = ScopedFile(ends[1]);
    reader = std::thread([&] {
      char chunk[4096];
      for (std::size_t got = 0; got < 100000;) {
        ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(ends[0]);
    });
  }
#endif
  if (sink == Sink::DEV_FULL) file = ScopedFile(open_output_file("/dev/full"));
  if (!file.is_open()) file = ScopedFile(open_output_file(scratch.path("out.csv").c_str()));
  auto output = std::make_unique<OutputFile>(std::move(file), logged);
  result.console = capture_console([&](std::FILE* console) {
    result.status =
        shown(write_sample_rows(input.get(), output.get(), header, unscaled, tuning), console);
  });
  if (reader.joinable()) reader.join();
  if (sink != Sink::DEV_FULL && sink != Sink::PIPE_CLOSING) {
    result.csv = read_file(scratch.path("out.csv"));
  }
  return result;
}

// Every way of carrying the rows: the calling thread alone, threads asked for and refused, and
// one, two and four pool threads.
std::vector<std::pair<std::string, RowTuning>> thread_counts() {
  RowTuning refused;
  refused.threads = 2;
  refused.starter = ThreadStarter::none();
  std::vector<std::pair<std::string, RowTuning>> ways = {{"threads refused", refused}};
  for (int threads : {0, 1, 2, 4}) {
    RowTuning tuning;
    tuning.threads = threads;
    ways.emplace_back(std::to_string(threads) + " threads", tuning);
  }
  return ways;
}

TEST(SampleRows, EveryThreadCountMakesTheSameRequestsAndMessages) {
  // Inputs that end early at several points, or not, into sinks that fail at several points;
  // every way of carrying the rows must make the same requests and leave the same CSV and the
  // one message the failure gives. Samples of 200,000 rows make a dozen blocks.
  std::string samples;
  for (int k = 0; k < 400002; ++k) samples += static_cast<char>(k * 29 % 251);
  const auto ways = thread_counts();
  const Sink sinks[] = {Sink::FILE,         Sink::FAILING_AT_1, Sink::FAILING_AT_2,
                        Sink::FAILING_AT_5, Sink::DEV_FULL,     Sink::PIPE_CLOSING};
  for (bool unscaled : {false, true}) {
    for (bool envelope : {false, true}) {
      const WaveformHeader header = example_header(envelope ? 400001 : 200000, envelope);
      for (std::size_t end : {std::size_t{5000}, std::size_t{150000}, samples.size()}) {
        const std::string given = samples.substr(0, end);
        for (Sink sink : sinks) {
          if (testing::ON_WINDOWS && (sink == Sink::DEV_FULL || sink == Sink::PIPE_CLOSING))
            continue;
          const std::string what = std::string(unscaled ? "raw" : "scaled") +
                                   (envelope ? " envelope, " : " single, ") + std::to_string(end) +
                                   " bytes, sink " + std::to_string(static_cast<int>(sink));
          // A short input is the failure unless the write of a block wholly before the one it
          // ended in failed: the block each sink fails in, against the blocks a clean file gets
          // (the input's last block, short or whole, is the last of them).
          const std::size_t blocks =
              convert_into(Sink::FILE, given, header, unscaled, ways[0].second).log.requests.size();
          const std::size_t failing_block = sink == Sink::FAILING_AT_2   ? 1
                                            : sink == Sink::FAILING_AT_5 ? 4
                                            : sink == Sink::FILE         ? blocks
                                                                         : 0;
          const bool input_short = end < samples.size();
          const std::string expected = input_short && failing_block + 1 >= blocks ? READ_DATA
                                       : failing_block < blocks                   ? WRITE_OUTPUT
                                                                                  : "";
          const LoggedConversion reference =
              convert_into(sink, given, header, unscaled, ways[0].second);
          EXPECT_EQ(reference.console, expected) << what;
          EXPECT_EQ(reference.status, expected.empty() ? 1 : 0) << what;
          for (std::size_t k = 1; k < ways.size(); ++k) {
            const LoggedConversion other =
                convert_into(sink, given, header, unscaled, ways[k].second);
            const std::string how = what + ", " + ways[k].first;
            EXPECT_EQ(other.status, reference.status) << how;
            EXPECT_EQ(other.console, reference.console) << how;
            EXPECT_TRUE(other.csv == reference.csv) << how;
            // A closing pipe takes what it takes before its reader goes: the message holds.
            if (sink != Sink::PIPE_CLOSING) {
              EXPECT_TRUE(other.log.requests == reference.log.requests) << how;
            }
          }
        }
      }
    }
  }
}

TEST(SampleRows, AShortRecordIntoAFailingSinkReportsTheShortInput) {
  // NR_PT 6 and three sample bytes, written where every write fails: the rows fit one block,
  // the input ended in it, and its failed write is not reported. A record of many blocks whose
  // input ends in block 3 reports a failed write of block 0, 1 or 2, but not of block 3 itself;
  // one whose input ends right after block 2 reports a failed write of block 2.
  std::string samples;
  for (int k = 0; k < 20000; ++k) samples += static_cast<char>(k * 7 % 253);
  struct Case {
    std::size_t bytes;  // of samples given
    int fail_at;        // the write request that fails (from 1), 0 for none
    const std::string& console;
  };
  RowTuning small;
  small.buffer_size = 4096;
  // The rows of a block: the longest row of a 10,000-sample raw record is 4 digits, a comma,
  // 4 characters and CR LF.
  const std::size_t rows_in_block = rows_per_block(4096, 4 + 1 + 4 + 2);
  const Case cases[] = {
      {3, 1, READ_DATA},
      {3 * rows_in_block + 10, 1, WRITE_OUTPUT},
      {3 * rows_in_block + 10, 3, WRITE_OUTPUT},
      {3 * rows_in_block + 10, 4, READ_DATA},
      {3 * rows_in_block + 10, 0, READ_DATA},
      {3 * rows_in_block, 3, WRITE_OUTPUT},
      {3 * rows_in_block, 0, READ_DATA},
  };
  for (const Case& c : cases) {
    const WaveformHeader header = example_header(c.bytes == 3 ? 6 : 10000, false);
    for (const auto& [how, way] : thread_counts()) {
      RowTuning tuning = way;
      tuning.buffer_size = small.buffer_size;
      testing::FaultSink faults;
      faults.fail_at = c.fail_at;
      const Conversion result =
          convert_with(samples.substr(0, c.bytes), header, true, tuning, faults.sink());
      const std::string what = std::to_string(c.bytes) + " bytes, write " +
                               std::to_string(c.fail_at) + " failing, " + how;
      EXPECT_EQ(result.status, 0) << what;
      EXPECT_EQ(result.console, c.console) << what;
      if (c.fail_at == 0) {
        EXPECT_EQ(faults.calls(), c.bytes == 3 * rows_in_block ? 3 : 4) << what << ": the blocks";
      }
    }
  }
#ifndef _WIN32
  // The same into /dev/full, as a user meets it.
  for (const auto& [how, tuning] : thread_counts()) {
    const LoggedConversion full =
        convert_into(Sink::DEV_FULL, "\x01\x02\x03", example_header(6, false), true, tuning);
    EXPECT_EQ(full.console, READ_DATA) << how;
    EXPECT_EQ(full.status, 0) << how;
  }
#endif
}

// Where the next read of an open file starts.
std::int64_t read_offset(FileHandle file) {
#ifdef _WIN32
  LARGE_INTEGER at{};
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(file), none, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
#else
  return ::lseek(static_cast<int>(file), 0, SEEK_CUR);
#endif
}

TEST(SampleRows, AFailedWriteStopsTheReadingAtOnce) {
  // Into a file whose first write fails, nothing more is written: the rest of a large input is
  // left unread, whatever the threads, beyond the blocks cut before the failure was seen (a job
  // slot each) and the reader's buffer.
  const std::int32_t count = 2000000;
  std::string samples(static_cast<std::size_t>(count), '\x05');
  ScratchFolder scratch;
  testing::write_file(scratch.path("samples"), samples);
  for (const auto& [how, way] : thread_counts()) {
    for (int fail_at : {1, 3}) {
      RowTuning tuning = way;
      tuning.buffer_size = 4096;
      auto input = std::make_unique<InputFile>();
      input->file = ScopedFile(open_input_file(scratch.path("samples").c_str()));
      testing::FaultSink faults;
      faults.fail_from = fail_at;
      OutputFile output(ScopedFile(open_output_file(scratch.path("out.csv").c_str())),
                        faults.sink());
      int status = -1;
      const std::string console = capture_console([&](std::FILE* out) {
        status = shown(
            write_sample_rows(input.get(), &output, example_header(count, false), true, tuning),
            out);
      });
      const std::string what = how + ", write " + std::to_string(fail_at) + " failing";
      EXPECT_EQ(status, 0) << what;
      EXPECT_EQ(console, WRITE_OUTPUT) << what;
      const std::int64_t block_bytes =
          static_cast<std::int64_t>(rows_per_block(4096, 7 + 1 + 4 + 2));
      const std::int64_t most_read =
          static_cast<std::int64_t>(INPUT_BUFFER_SIZE) +
          (fail_at + static_cast<std::int64_t>(MOST_JOB_SLOTS) + 1) * block_bytes;
      EXPECT_LE(read_offset(input->file.get()), most_read) << what << ": read on after the failure";
    }
  }
}

// Starts threads as the platform does, counting them in its context, an int.
bool counted_start(void* started, ThreadBody body, void* context, SystemThread* thread) {
  ++*static_cast<int*>(started);
  return start_system_thread(body, context, thread);
}

// How many threads made the requests [from, to) of writers.
std::size_t distinct_writers(const std::vector<testing::FaultSink::Request>& writers,
                             std::size_t from, std::size_t to) {
  std::vector<std::thread::id> ids;
  for (std::size_t k = from; k < to; ++k) ids.push_back(writers[k].thread);
  std::sort(ids.begin(), ids.end());
  return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Free cores as a machine shows them when other work starts once the conversion has begun: all
// of them at the first question, none afterwards. Counts the questions, which the pool asks from
// any of its threads.
unsigned cores_taken_after_start(void* context) {
  auto& asked = *static_cast<std::atomic<int>*>(context);
  return asked.fetch_add(1) == 0 ? 8u : 0u;
}

TEST(SampleRows, ThreadsStopWhenTheMachineGetsBusyAndNothingChanges) {
  // Left to choose on a machine whose cores then fill up (a batch of conversions started
  // together): the threads stop one by one, one alone writes the last blocks, and the CSV and
  // requests are those of the calling thread alone.
  std::string samples;
  for (int k = 0; k < 200000; ++k) samples += static_cast<char>(k * 31 % 253);
  const WaveformHeader header = example_header(200000, false);
  RowTuning alone;
  alone.threads = 0;
  alone.buffer_size = 4096;
  RowTuning automatic;
  automatic.buffer_size = 4096;
  std::atomic<int> asked{0};
  automatic.free_cores = &cores_taken_after_start;
  automatic.free_cores_context = &asked;
  int started = 0;
  automatic.starter.start = &counted_start;
  automatic.starter.context = &started;
  testing::FaultSink one_log;
  testing::FaultSink pool_log;
  const Conversion reference = convert_with(samples, header, false, alone, one_log.sink());
  const Conversion result = convert_with(samples, header, false, automatic, pool_log.sink());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.console, reference.console);
  EXPECT_TRUE(result.csv == reference.csv);
  EXPECT_EQ(pool_log.requests.size(), one_log.requests.size());
  EXPECT_EQ(started, 3) << "threads start while the cores are free";
  EXPECT_GT(asked.load(), 1) << "the cores were asked for only at the start";
  const std::vector<testing::FaultSink::Request>& writers = pool_log.requests;
  ASSERT_GT(writers.size(), 500u);
  EXPECT_EQ(distinct_writers(writers, writers.size() - 100, writers.size()), 1u)
      << "threads kept taking blocks on a busy machine";
}

TEST(SampleRows, AnOddEnvelopeCountEndsItsLastBlockOneByteBeyond) {
  // A record large enough for several threads: its last row takes the byte at nr_pt.
  const std::int32_t count = 1000001;
  std::string samples;
  for (int k = 0; k <= count; ++k) samples += static_cast<char>(k % 97);
  for (bool unscaled : {false, true}) {
    const WaveformHeader header = example_header(count, true);
    // Bytes 1000000 and 1000001 hold 27 and 28.
    std::string last_row = "1000000,27,28\r\n";
    if (!unscaled) {
      last_row = exact((1000000 - header.pt_off) * header.xincr) + "," +
                 exact((27 - header.yoff) * header.ymult) + "," +
                 exact((28 - header.yoff) * header.ymult) + "\r\n";
    }
    for (const auto& [how, tuning] : formattings()) {
      const Conversion whole = convert_with(samples, header, unscaled, tuning);
      EXPECT_EQ(whole.status, 1) << how;
      EXPECT_EQ(whole.csv.substr(whole.csv.size() - last_row.size()), last_row) << how;
      EXPECT_EQ(static_cast<std::size_t>(std::count(whole.csv.begin(), whole.csv.end(), '\n')),
                500001u)
          << how;
      // Without the byte beyond, the last pair is incomplete: the rows before it, then the error.
      const Conversion cut = convert_with(samples.substr(0, count), header, unscaled, tuning);
      EXPECT_EQ(cut.status, 0) << how;
      EXPECT_EQ(cut.console, READ_DATA) << how;
      EXPECT_TRUE(cut.csv == whole.csv.substr(0, whole.csv.size() - last_row.size())) << how;
    }
  }
}

}  // namespace
}  // namespace wfconv
