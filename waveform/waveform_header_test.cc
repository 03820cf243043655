/*
 * Pins down the header parser from its smallest step upward: the number syntax, the keyword
 * lookup, the text bounds and the count conversion, then parse_header_text and is_waveform_header
 * as a whole. Where many inputs share a rule, a table pairs them with their results. FULL_TEXT is
 * the accepted header that the parse tests extend or damage, so a changed result comes from that
 * one edit.
 */
#include "waveform/waveform_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "waveform/waveform_header_internal.h"

namespace wfconv {
namespace {

using header_internal::find_keyword_value;
using header_internal::parse_keyword_number;

constexpr double INF = std::numeric_limits<double>::infinity();

// Hands over the string's size as the bound, so the parser must stop there and cannot count on a
// terminating NUL.
double number(const std::string& text) {
  return parse_keyword_number(text.data(), text.data() + text.size());
}

struct NumberCase {
  const char* text;
  double value;
};

// Values are compared exactly, so the last bit matters. An exponent mark without digits is dropped
// whole: "1.5E+" gives 1.5. "0x10" is the 0 before the x. The twenty-digit exponent exceeds a
// 64-bit integer and must still give infinity, while "0e99999" stays 0 because its mantissa is
// zero.
const NumberCase NUMBER_CASES[] = {
    {"2.0E-6", 2.0e-6},
    {" 2.0E-6", 2.0e-6},
    {" \t\n\v\f\r250", 250},
    {"+5", 5},
    {"-5", -5},
    {"5.", 5},
    {".5", 0.5},
    {"-.25", -0.25},
    {"1.5D-3", 1.5e-3},
    {"1.5d3", 1500},
    {"1.5e3", 1500},
    {"1.5E+3", 1500},
    {"1.5e", 1.5},
    {"1.5E+", 1.5},
    {"1.5E-x", 1.5},
    {"1.5Dx", 1.5},
    {"1.2.3", 1.2},
    {"12;NR_PT", 12},
    {"00012", 12},
    {"0.1", 0.1},
    {"=5", 0},
    {"", 0},
    {".", 0},
    {"+", 0},
    {"--5", 0},
    {"- 5", 0},
    {"0x10", 0},
    {"inf", 0},
    {"nan", 0},
    {"e5", 0},
    {"1e400", INF},
    {"-1e400", -INF},
    {"1e-400", 0},
    {"0e99999", 0},
    {"1e99999999999999999999", INF},
    {"0.00000000000000000000001e330", 1e307},
    {"100e-325", 1e-323},
    {"123456789012345678901234567890", 1.2345678901234568e29},
    {"9007199254740993", 9007199254740992.0},  // a tie, rounded to even
    // Exponents of four digits and more.
    {"1e1000", INF},
    {"-1E1000", -INF},
    {"1e-1000", 0},
    {"2.5D+12345", INF},
    {"-2.5d-12345", 0},
};

TEST(KeywordNumber, FollowsTheNumberSyntax) {
  for (const NumberCase& c : NUMBER_CASES) {
    EXPECT_EQ(number(c.text), c.value) << '"' << c.text << '"';
  }
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero needs its own check.
  EXPECT_TRUE(std::signbit(number("-0")));
  EXPECT_TRUE(std::signbit(number("-2.5d-12345")));
}

// The exponent must be weighed together with the digits' position. In the fourth row 25 ends at
// the 382nd decimal: 25e-382 alone would underflow, but with e385 it is 25000. In the last row
// 1e400 alone would overflow, but e-398 makes it 100.
TEST(KeywordNumber, TakesMantissasOfHundredsOfDigits) {
  const std::pair<std::string, double> cases[] = {
      {"1" + std::string(400, '0'), INF},
      {"-1" + std::string(300, '0'), -1e300},
      {"0." + std::string(400, '0') + "1e50", 0},
      {"0." + std::string(380, '0') + "25e385", 2.5e4},
      {std::string(200, '0') + "7." + std::string(200, '0'), 7},
      {"1" + std::string(400, '0') + "e-398", 100},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(number(text), value) << text;
}

TEST(KeywordNumber, ReadsADigitAtTheLastByteItMayRead) {
  // A value that ends at the text's last byte, found through its keyword.
  std::string text = std::string(HEADER_TEXT_LIMIT - 10, ' ') + "NR_PT 1234";
  ASSERT_EQ(text.size(), HEADER_TEXT_LIMIT);
  double value = 0;
  ASSERT_TRUE(find_keyword_value(text, "NR_PT", &value));
  EXPECT_EQ(value, 1234);
  // Given more, the parser reads no digit beyond HEADER_TEXT_LIMIT bytes.
  EXPECT_EQ(number(std::string(HEADER_TEXT_LIMIT - 1, '0') + "57"), 5);
  // The 3 is byte 510 and the point byte 511, so the 5 is out of reach; below, the e loses its
  // digits the same way.
  EXPECT_EQ(number(std::string(HEADER_TEXT_LIMIT - 2, '0') + "3.5"), 3);
  EXPECT_EQ(number(std::string(HEADER_TEXT_LIMIT - 2, '0') + "3e5"), 3);
}

TEST(KeywordNumber, StopsAtTheEndItIsGiven) {
  const char text[] = "12345e7";
  EXPECT_EQ(parse_keyword_number(text, text + 2), 12);
  EXPECT_EQ(parse_keyword_number(text, text + 6), 12345);  // "e" without digits inside the bound
  EXPECT_EQ(parse_keyword_number(text, text), 0);
}

// True means only that the keyword was found: with '=' behind it, the stored value is 0. In
// MYOFFSET the match is followed by "SET", which also gives 0, and the later YOFF 2 is not tried.
TEST(FindKeywordValue, TakesTheNumberRightAfterTheFirstOccurrence) {
  double value = -1;
  ASSERT_TRUE(find_keyword_value("XINCR2.0E-6", "XINCR", &value));
  EXPECT_EQ(value, 2.0e-6);
  ASSERT_TRUE(find_keyword_value("XINCR 2.0E-6", "XINCR", &value));
  EXPECT_EQ(value, 2.0e-6);
  ASSERT_TRUE(find_keyword_value("XINCR=2.0E-6", "XINCR", &value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(find_keyword_value("YOFF 1;YOFF 2", "YOFF", &value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(find_keyword_value("MYOFFSET 3;YOFF 2", "YOFF", &value));  // inside a longer word
  EXPECT_EQ(value, 0);
  value = 7;
  EXPECT_FALSE(find_keyword_value("XINCX 1", "XINCR", &value));
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(find_keyword_value("xincr 1", "XINCR", &value));
}

TEST(HeaderText, EndsAtTheFirstNulOrAfter511Bytes) {
  unsigned char block[HEADER_BLOCK_SIZE];
  std::memset(block, 'a', sizeof block);
  EXPECT_EQ(header_text(block).size(), 511u);
  block[40] = 0;
  EXPECT_EQ(header_text(block).size(), 40u);
  block[0] = 0;
  EXPECT_EQ(header_text(block).size(), 0u);
}

// Converting NaN or a double whose whole part lies outside the 32-bit range is undefined in C++,
// so those rows need an answer before the conversion. -2147483648.5 still truncates into range.
TEST(SampleCount, TruncatesTowardZeroAndSaturates) {
  const std::pair<double, std::int32_t> cases[] = {
      {500, 500},
      {500.9, 500},
      {-3.7, -3},
      {-0.5, 0},
      {2147483647.9, 2147483647},
      {1e12, 2147483647},
      {INF, 2147483647},
      {-2147483648.5, -2147483648},
      {-1e12, -2147483648},
      {-INF, -2147483648},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [value, count] : cases)
    EXPECT_EQ(sample_count_from_value(value), count) << value;
}

// Holds each required keyword once and ends in ';', so text can be joined at either end without
// running into a value.
const char FULL_TEXT[] = "XINCR 2.0E-6;PT_OFF 250;YMULT 0.04;YOFF 14;YZERO 0.5;NR_PT 500.9;";

TEST(ParseHeaderText, FillsEveryValue) {
  WaveformHeader header;
  ASSERT_TRUE(parse_header_text(FULL_TEXT, &header));
  EXPECT_EQ(header.xincr, 2.0e-6);
  EXPECT_EQ(header.pt_off, 250);
  EXPECT_EQ(header.ymult, 0.04);
  EXPECT_EQ(header.yoff, 14);
  EXPECT_EQ(header.yzero, 0.5);
  EXPECT_EQ(header.nr_pt, 500);
  EXPECT_FALSE(header.envelope);
}

TEST(ParseHeaderText, NearMissesOfEnvelopeMakeNoPairs) {
  const std::pair<const char*, bool> cases[] = {
      {"Envelope", true},  {"Envelopes", true},  {"MODE:Envelope;", true}, {"Envelop", false},
      {"envelope", false}, {"Enve lope", false}, {"ENVELOPE", false},      {"Envel", false},
  };
  for (const auto& [word, envelope] : cases) {
    WaveformHeader header;
    ASSERT_TRUE(parse_header_text(std::string(word) + ";" + FULL_TEXT, &header)) << word;
    EXPECT_EQ(header.envelope, envelope) << word;
  }
}

TEST(ParseHeaderText, EnvelopeIsCaseSensitiveAndSetBeforeTheKeywords) {
  WaveformHeader header;
  ASSERT_TRUE(parse_header_text(std::string(FULL_TEXT) + "envelope;ENVELOPE", &header));
  EXPECT_FALSE(header.envelope);
  ASSERT_TRUE(parse_header_text(std::string("MODE Envelope;") + FULL_TEXT, &header));
  EXPECT_TRUE(header.envelope);
  // Parsing fails at XINCR, yet the flag is already set: after a refusal the header is not
  // necessarily untouched.
  WaveformHeader rejected;
  EXPECT_FALSE(parse_header_text("Envelope only", &rejected));
  EXPECT_TRUE(rejected.envelope);
}

TEST(ParseHeaderText, RejectsAnyMissingKeyword) {
  for (const char* keyword : {"XINCR", "PT_OFF", "YMULT", "YOFF", "YZERO", "NR_PT"}) {
    std::string text = FULL_TEXT;
    // Overwrites two letters in place: XINCR becomes __NCR, and the other five keywords stay
    // intact.
    text.replace(text.find(keyword), 2, "__");
    WaveformHeader header;
    EXPECT_FALSE(parse_header_text(text, &header)) << keyword;
  }
}

}  // namespace
}  // namespace wfconv

namespace wfconv {
namespace {

TEST(WaveformHeader, ARecordIsAWholeHeaderBlockWithEveryRequiredKeyword) {
  const std::string keywords = "XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT 5;";
  auto block = [](const std::string& text, std::size_t size) {
    std::string bytes = text;
    bytes.resize(size, ' ');
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool record;
  };
  // The 511-byte case holds every keyword and fails by size alone. The NUL case passes its length,
  // 40 + 1 + 7 = 48, because a plain literal would be cut at the NUL. After 505 spaces, XINCR
  // still fits in the text, but the keywords behind it start too late.
  const Case cases[] = {
      {"a header block", block(keywords, 512), true},
      {"a header block and more", block(keywords, 4000), true},
      {"one byte short of a block", block(keywords, 511), false},
      {"no NR_PT", block("XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;", 512), false},
      {"NR_PT after a NUL",
       block(std::string("XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;\0NR_PT 5", 48), 512), false},
      {"NR_PT beyond the text", block(std::string(505, ' ') + keywords, 1024), false},
      {"a CSV", block("0,14\r\n1,14\r\n", 4000), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        is_waveform_header(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()),
        c.record)
        << c.what;
  }
}

}  // namespace
}  // namespace wfconv
