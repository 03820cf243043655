/*
 * Converts between UTF-16 units and WTF-8 bytes, prepares byte strings for display and gives full
 * Windows paths their long form. One decoder serves both the way back to UTF-16 and the display
 * check, so they agree on which bytes are malformed; lone surrogates pass through the first and
 * are replaced by the second. Each decoding step advances at least one byte, which ends the loops
 * over the text. No state is kept between calls.
 */
#include "platform/windows_text.h"

#include <cstdint>

namespace wfconv {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_surrogate(char32_t point) {
  return point >= 0xD800 && point <= 0xDFFF;
}

void append_utf8(std::string* text, char32_t point) {
  if (point < 0x80) {
    *text += static_cast<char>(point);
  } else if (point < 0x800) {
    *text += static_cast<char>(0xC0 | (point >> 6));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *text += static_cast<char>(0xE0 | (point >> 12));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (point >> 18));
    *text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Decodes the sequence at text[*at], surrogate code points included (as WTF-8 has them), and
// moves *at past it. A malformed or overlong sequence gives U+FFFD for its first byte.
char32_t next_point(std::string_view text, std::size_t* at) {
  // The caller ensures *at < text.size(). The cast matters where char is signed: bytes from 0x80
  // up would otherwise compare as negative.
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(*at);
  // 0 marks a byte that cannot lead: a continuation byte, C0 or C1 (overlong only), or F5 and up
  // (past U+10FFFF).
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 1) {
    ++*at;
    return lead;
  }
  // Checked before any continuation byte is read. Skipping one byte lets the next call retry the
  // rest, so a cut-short E6 B3 gives two U+FFFD.
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return REPLACEMENT;
  }
  char32_t point = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(*at + k) & 0xC0) != 0x80) {
      ++*at;
      return REPLACEMENT;
    }
    point = point << 6 | (byte(*at + k) & 0x3F);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, so it is overlong.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10FFFF) {
    ++*at;
    return REPLACEMENT;
  }
  *at += length;
  return point;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view units) {
  std::string text;
  for (std::size_t k = 0; k < units.size(); ++k) {
    char32_t point = units[k];
    if (point >= 0xD800 && point < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (units[k + 1] - 0xDC00);
      ++k;
    }
    append_utf8(&text, point);
  }
  return text;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string units;
  for (std::size_t at = 0; at < text.size();) {
    char32_t point = next_point(text, &at);
    if (point >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      // A surrogate code point fits one unit and goes out unchanged, which keeps the round trip
      // lossless.
      units += static_cast<char16_t>(point);
    }
  }
  return units;
}

bool next_shown_as_is(std::string_view text, std::size_t* at) {
  const std::size_t start = *at;
  const char32_t point = next_point(text, at);
  // A malformed byte decodes as U+FFFD too, but one byte long; the real U+FFFD takes three.
  if (point == REPLACEMENT) return *at - start == 3;
  return !is_surrogate(point);
}

std::string displayable_utf8(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (next_shown_as_is(text, &at)) {
      shown.append(text.substr(start, at - start));
    } else {
      append_utf8(&shown, REPLACEMENT);
    }
  }
  return shown;
}

std::u16string long_path_form(std::u16string_view full_path) {
  auto starts_with = [&](std::u16string_view start) {
    return full_path.substr(0, start.size()) == start;
  };
  // Tested before the plain UNC prefix, which these names also start with.
  if (starts_with(u"\\\\?\\") || starts_with(u"\\\\.\\")) return std::u16string(full_path);
  if (starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(full_path.substr(2));
  // The size test guards the indexing; a drive-relative "C:x" fails here and is returned
  // unchanged.
  bool drive_rooted = full_path.size() >= 3 && full_path[1] == u':' && full_path[2] == u'\\' &&
                      ((full_path[0] >= u'A' && full_path[0] <= u'Z') ||
                       (full_path[0] >= u'a' && full_path[0] <= u'z'));
  if (drive_rooted) return u"\\\\?\\" + std::u16string(full_path);
  return std::u16string(full_path);
}

}  // namespace wfconv
