#include "waveform/waveform_header.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "waveform/waveform_header_internal.h"

namespace wfconv {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exponents beyond this are saturated: with at most HEADER_TEXT_LIMIT mantissa digits, any
// exponent past it already lies far outside the range of a double.
constexpr long EXPONENT_LIMIT = 100000;

}  // namespace

std::string_view header_text(const unsigned char* block) {
  const void* nul = std::memchr(block, 0, HEADER_TEXT_LIMIT);
  std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - block)
                     : HEADER_TEXT_LIMIT;
  return std::string_view(reinterpret_cast<const char*>(block), length);
}

// Reads the plain decimal text[0, length), "ddd.ddde-dd", correctly rounded into *value. False,
// leaving *value alone, when the number lies beyond the double range: too large, or so small
// that it rounds to zero. (The web build's C++ library has no from_chars for doubles; its C
// library's strtod rounds as correctly.) text has room for one byte more.
bool read_decimal(char* text, std::size_t length, double* value) {
#if defined(__EMSCRIPTEN__)
  text[length] = 0;
  errno = 0;
  double read = std::strtod(text, nullptr);
  if (errno == ERANGE && (read == 0 || std::isinf(read))) return false;
  *value = read;
  return true;
#else
  return std::from_chars(text, text + length, *value).ec != std::errc::result_out_of_range;
#endif
}

namespace header_internal {

double parse_keyword_number(const char* begin, const char* end) {
  if (end - begin > static_cast<std::ptrdiff_t>(HEADER_TEXT_LIMIT)) end = begin + HEADER_TEXT_LIMIT;
  const char* p = begin;
  while (p != end && is_blank(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }

  // The mantissa is copied as is (digits and at most one point); the exponent is re-written in
  // saturated form, so that the conversion sees only its own plain syntax.
  char text[HEADER_TEXT_LIMIT + 16];
  std::size_t length = 0;
  std::size_t digits = 0;
  bool seen_point = false;
  bool seen_nonzero = false;
  long significant_integer_digits = 0;  // integer digits from the first non-zero one on
  long zeros_after_point = 0;           // zeros between the point and the first non-zero digit
  for (; p != end; ++p) {
    if (is_digit(*p)) {
      if (!seen_nonzero) {
        if (*p != '0') {
          seen_nonzero = true;
        } else if (seen_point) {
          ++zeros_after_point;
        }
      }
      if (seen_nonzero && !seen_point) ++significant_integer_digits;
      ++digits;
    } else if (*p == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
    text[length++] = *p;
  }
  if (digits == 0) return 0.0;

  long exponent = 0;
  if (p != end && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q != end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q != end && is_digit(*q)) {
      for (; q != end && is_digit(*q); ++q) {
        if (exponent < EXPONENT_LIMIT) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
  }
  text[length++] = 'e';
  std::to_chars_result written = std::to_chars(text + length, text + sizeof text, exponent);
  length = static_cast<std::size_t>(written.ptr - text);

  double value = 0;
  if (!read_decimal(text, length, &value)) {
    // Too large or too small: the value is 0.ddd times 10 to the power of leading_position.
    long leading_position = significant_integer_digits > 0 ? exponent + significant_integer_digits
                                                           : exponent - zeros_after_point;
    value = leading_position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

bool find_keyword_value(std::string_view text, std::string_view keyword, double* value) {
  std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return false;
  const char* start = text.data() + at + keyword.size();
  *value = parse_keyword_number(start, text.data() + text.size());
  return true;
}

}  // namespace header_internal

std::int32_t sample_count_from_value(double value) {
  if (std::isnan(value)) return 0;
  double truncated = std::trunc(value);
  if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(truncated);
}

bool parse_header_text(std::string_view text, WaveformHeader* header) {
  using header_internal::find_keyword_value;
  header->envelope = text.find("Envelope") != std::string_view::npos;
  double nr_pt = 0;
  if (!find_keyword_value(text, XINCR_KEYWORD, &header->xincr) ||
      !find_keyword_value(text, PT_OFF_KEYWORD, &header->pt_off) ||
      !find_keyword_value(text, YMULT_KEYWORD, &header->ymult) ||
      !find_keyword_value(text, YOFF_KEYWORD, &header->yoff) ||
      !find_keyword_value(text, YZERO_KEYWORD, &header->yzero) ||
      !find_keyword_value(text, NR_PT_KEYWORD, &nr_pt)) {
    return false;
  }
  header->nr_pt = sample_count_from_value(nr_pt);
  return true;
}

bool is_waveform_header(const unsigned char* bytes, std::size_t size) {
  WaveformHeader ignored;
  return size >= HEADER_BLOCK_SIZE && parse_header_text(header_text(bytes), &ignored);
}

}  // namespace wfconv
