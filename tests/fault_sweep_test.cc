// Sweeps over damaged inputs, run through the whole program in-process: every prefix of a valid
// record, and every single-byte corruption of a small one. Each run must end cleanly: success
// only for a complete conversion, otherwise exactly one of the program's messages and status 0.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::read_file;
using testing::ScratchFolder;

using namespace testing::text;

const std::string REPORT =
    "Envelop\nXIncr:2e-006\nYMult:0.04\nPtoff:25\nYZero:0\nYOff :14\nNumber of samples:41\n"
    "\nTo convert Y values to volts use the following formula:\n"
    "voltage = YZero + YMult * ( point - YOff )\n"
    "            The point should be treated as a signed integer.\n";

struct Outcome {
  int status;
  std::string console;  // after the banner
  std::string csv;
};

Outcome convert(const ScratchFolder& scratch, const std::string& bytes, bool unscaled) {
  std::string in = scratch.path("in.dat");
  std::string out = scratch.path("out.csv");
  testing::write_file(in, bytes);
  std::vector<const char*> argv = {"wfconv"};
  if (unscaled) argv.push_back("-u");
  argv.push_back(in.c_str());
  argv.push_back(out.c_str());
  Outcome outcome{};
  std::string console = capture_console([&](std::FILE* stream) {
    outcome.status = run_wfconv(static_cast<int>(argv.size()), argv.data(), stream);
  });
  EXPECT_EQ(console.compare(0, BANNER.size(), BANNER), 0);
  outcome.console = console.substr(BANNER.size());
  outcome.csv = read_file(out);
  return outcome;
}

std::size_t rows_of(const std::string& csv) {
  std::size_t rows = 0;
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2))
    ++rows;
  return rows;
}

TEST(FaultSweep, EveryPrefixOfARecordFailsAtTheRightPoint) {
  // The block mark stands after byte 512, so that prefixes end in every part of the file.
  const std::string header = "XINCR 2.0E-6;PT_OFF 25;YMULT 0.04;YOFF 14;YZERO 0;NR_PT 41;Envelope";
  std::string bytes = header + std::string(600 - header.size(), ' ');
  bytes += "#242";  // the mark, then two length digits
  const std::size_t first_sample = bytes.size();
  bytes += envelope_samples(41);  // 42 bytes: an odd envelope count takes one beyond
  const std::size_t needed = first_sample + 42;
  bytes += "trailing bytes are ignored";

  ScratchFolder scratch;
  std::size_t tried = 0;
  std::size_t by_outcome[4] = {};  // header, sample block, samples, complete
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    for (bool unscaled : {false, true}) {
      Outcome outcome = convert(scratch, bytes.substr(0, length), unscaled);
      ++tried;
      auto ends_with = [&](const std::string& message) {
        return outcome.console.size() >= message.size() &&
               outcome.console.compare(outcome.console.size() - message.size(), message.size(),
                                       message) == 0;
      };
      if (ends_with(HEADER_READ)) ++by_outcome[0];
      if (ends_with(INPUT_READ)) ++by_outcome[1];
      if (ends_with(READ_DATA)) ++by_outcome[2];
      if (outcome.status == 1) ++by_outcome[3];
      // Raw mode reports the scale once the header has been read.
      std::string report_and = length >= 512 && unscaled ? REPORT : "";
      std::string expected;
      if (length < 512) {
        expected = HEADER_READ;
      } else if (length < first_sample) {
        expected = report_and + INPUT_READ;
      } else if (length < needed) {
        expected = report_and + READ_DATA;
      } else {
        expected = report_and;
      }
      EXPECT_EQ(outcome.console, expected) << "prefix " << length;
      EXPECT_EQ(outcome.status, length >= needed ? 1 : 0) << "prefix " << length;
      std::size_t complete_rows = length < first_sample ? 0 : (length - first_sample) / 2;
      if (complete_rows > 21) complete_rows = 21;
      EXPECT_EQ(rows_of(outcome.csv), complete_rows) << "prefix " << length;
    }
  }
  // Each outcome as often as the record's parts are long: the header block, the bytes up to the
  // first sample, the samples of 21 pairs (an odd count takes one byte beyond), the rest.
  EXPECT_EQ(by_outcome[0], 2 * 512u);
  EXPECT_EQ(by_outcome[1], 2 * (first_sample - 512));
  EXPECT_EQ(by_outcome[2], 2 * 42u);
  EXPECT_EQ(by_outcome[3], 2 * (bytes.size() + 1 - needed));
  std::printf("swept %zu prefixes (raw and scaled), all clean\n", tried);
}

TEST(FaultSweep, EverySingleByteCorruptionEndsCleanly) {
  RecordValues values;
  values.nr_pt = 30;
  values.pt_off = 15;
  const std::string record = make_record(make_header_text(values), sine_burst_samples(30));
  const std::vector<std::string> messages = {HEADER_READ, NOT_XKW, INPUT_READ, READ_DATA};
  const unsigned char replacements[] = {0x00, 0xff, 0x80, '#', '0', '9', '.',
                                        '-',  '+',  'E',  'D', ' ', 'x', ';'};

  ScratchFolder scratch;
  std::size_t tried = 0;
  for (std::size_t at = 0; at < record.size(); ++at) {
    for (unsigned char replacement : replacements) {
      if (static_cast<unsigned char>(record[at]) == replacement) continue;
      std::string bytes = record;
      bytes[at] = static_cast<char>(replacement);
      Outcome outcome = convert(scratch, bytes, at % 2 == 0);
      ++tried;
      std::size_t errors = 0;
      for (const std::string& message : messages) {
        if (outcome.console.size() >= message.size() &&
            outcome.console.compare(outcome.console.size() - message.size(), message.size(),
                                    message) == 0) {
          ++errors;
        }
      }
      EXPECT_EQ(outcome.console.find(ERROR_START) == std::string::npos, errors == 0) << at;
      EXPECT_EQ(outcome.status, errors == 0 ? 1 : 0) << "byte " << at << " := " << int{replacement};
    }
  }
  EXPECT_GT(tried, 10 * record.size());
  std::printf("tried %zu single-byte corruptions of a %zu-byte record, all clean\n", tried,
              record.size());
}

TEST(FaultSweep, ACountFarBeyondTheFileStopsAtItsEnd) {
  ScratchFolder scratch;
  const std::string header = "XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT 2000000000;";
  Outcome outcome = convert(scratch, make_record(header, std::string(1000, '\x05')), true);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console.substr(0, LONG_RUN.size()), LONG_RUN);
  EXPECT_EQ(outcome.console.substr(outcome.console.size() - READ_DATA.size()), READ_DATA);
  EXPECT_EQ(rows_of(outcome.csv), 1000u);
}

}  // namespace
}  // namespace wfconv
