#include "platform/windows_text.h"

#include <gtest/gtest.h>

#include <string>

namespace wfconv {
namespace {

TEST(WindowsText, Wtf8CarriesEveryUtf16NameBothWays) {
  struct Case {
    std::u16string units;
    std::string wtf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"wave.dat", "wave.dat"},
      {u"Messung_Kanal_\u00e4", "Messung_Kanal_\xc3\xa4"},
      {u"\u6ce2\u5f62", "\xe6\xb3\xa2\xe5\xbd\xa2"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},            // a pair: one code point
      {u"out\xD800.csv", "out\xed\xa0\x80.csv"},      // a lone high surrogate
      {u"\xDFFF", "\xed\xbf\xbf"},                    // a lone low surrogate
      {u"\xDC00\xD800", "\xed\xb0\x80\xed\xa0\x80"},  // low before high: two lone ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.units), c.wtf8);
    EXPECT_TRUE(utf16_from_wtf8(c.wtf8) == c.units) << c.wtf8;
  }
}

TEST(WindowsText, Wtf8HoldsEveryEncodedLengthAtItsBounds) {
  // The last and first code point of each encoded length, the highest, and the surrogate range's
  // ends, alone and as a pair.
  struct Case {
    std::u16string units;
    std::string wtf8;
  };
  const Case cases[] = {
      {u"\u007F", "\x7f"},
      {u"\u0080", "\xc2\x80"},
      {u"\u07FF", "\xdf\xbf"},
      {u"\u0800", "\xe0\xa0\x80"},
      {u"\uD7FF", "\xed\x9f\xbf"},
      {u"\xD800", "\xed\xa0\x80"},
      {u"\xDBFF", "\xed\xaf\xbf"},
      {u"\xDC00", "\xed\xb0\x80"},
      {u"\xDFFF", "\xed\xbf\xbf"},
      {u"\uE000", "\xee\x80\x80"},
      {u"\uFFFF", "\xef\xbf\xbf"},
      {u"\U00010000", "\xf0\x90\x80\x80"},  // D800 DC00, the first pair
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},  // DBFF DFFF, the last
      {u"\xD800"
       u"a",
       "\xed\xa0\x80"
       "a"},                          // a high surrogate before no low one
      {u"a\xDFFF", "a\xed\xbf\xbf"},  // a low surrogate after no high one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.units), c.wtf8);
    EXPECT_TRUE(utf16_from_wtf8(c.wtf8) == c.units) << c.wtf8;
  }
  // Bytes that are no well-formed sequence: each becomes U+FFFD, and nothing after is lost.
  const std::pair<std::string, std::u16string> broken[] = {
      {"\x80", u"\uFFFD"},  // a continuation byte alone
      {"\xc2"
       "a",
       u"\uFFFD"
       "a"},                                              // a lead byte before no continuation
      {"\xe0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // an overlong three-byte form
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xf0\x9f\x98", u"\uFFFD\uFFFD\uFFFD"},            // a four-byte form cut short
  };
  for (const auto& [bytes, units] : broken) {
    EXPECT_TRUE(utf16_from_wtf8(bytes) == units) << bytes;
  }
}

TEST(WindowsText, MessagesShowWhatIsNotUnicodeAsTheReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.csv", "plain.csv"},
      {"Kanal_\xc3\xa4", "Kanal_\xc3\xa4"},
      {"out\xed\xa0\x80.csv", "out\xef\xbf\xbd.csv"},  // a lone surrogate
      {"bad\xff", "bad\xef\xbf\xbd"},                  // a byte that starts nothing
      {"cut\xe6\xb3", "cut\xef\xbf\xbd\xef\xbf\xbd"},  // a sequence cut short
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // an overlong slash
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(displayable_utf8(given), shown) << given;
  // Bytes that no UTF-16 name gives do not round-trip: the platform opens nothing for them.
  EXPECT_NE(wtf8_from_utf16(utf16_from_wtf8("bad\xff")), "bad\xff");
}

TEST(WindowsText, FullPathsTakeTheLongForm) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\data\\wave.dat", u"\\\\?\\C:\\data\\wave.dat"},
      {u"z:\\wave.dat", u"\\\\?\\z:\\wave.dat"},
      {u"\\\\server\\share\\wave.dat", u"\\\\?\\UNC\\server\\share\\wave.dat"},
      {u"\\\\?\\C:\\data\\wave.dat", u"\\\\?\\C:\\data\\wave.dat"},  // already long
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\x"},
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},  // devices stay devices
      {u"\\\\.\\pipe\\wfconv", u"\\\\.\\pipe\\wfconv"},
      {u"\\\\.\\COM1", u"\\\\.\\COM1"},
      {u"wave.dat", u"wave.dat"},  // not a full path: left as it is
  };
  for (const auto& [full, long_form] : cases) EXPECT_TRUE(long_path_form(full) == long_form);
}

}  // namespace
}  // namespace wfconv
