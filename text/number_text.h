// The text of numbers in the CSV rows and on the console: "%d"/"%ld" for integers, and "%g" with
// six significant digits and an exponent of exactly three digits for reals.
//
// Real text, for a finite non-zero value:
//   1. take its decimal digits correctly rounded to 16 significant places ("%.15e");
//   2. round those to 6 digits, half up in magnitude (123456.5 -> 123457, -123456.5 -> -123457);
//   3. with X the decimal exponent after rounding, X < -4 or X >= 6 writes d.ddddde+XXX, otherwise
//      fixed notation with 5 - X fraction digits;
//   4. trailing fraction zeros and a bare point are removed (before the 'e' only).
// Zero, negative zero included, is "0"; infinities are "inf" and "-inf"; NaN is "nan".
//
// The writers put the text at out, which needs room for REAL_TEXT_CAPACITY (or
// INTEGER_TEXT_CAPACITY) characters, and return the end of what they wrote. No NUL is written.
// The fast route's machinery, for runs of values such as a record's positions, is in
// number_text_internal.h.

#ifndef WFCONV_TEXT_NUMBER_TEXT_H_
#define WFCONV_TEXT_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>

namespace wfconv {

constexpr std::size_t REAL_TEXT_CAPACITY = 24;     // room the real writers need at out
constexpr std::size_t LONGEST_REAL_TEXT = 13;      // "-1.23457e-308"
constexpr std::size_t INTEGER_TEXT_CAPACITY = 21;  // "-9223372036854775808"

// Writes value in decimal, a minus sign for negative values, no padding.
char* write_integer_text(char* out, std::int64_t value);

// Writes the real text of value by the slow, plain route: its 16 significant digits from
// std::to_chars, rounded by hand. The reference for write_real_text.
char* write_real_text_exact(char* out, double value);

// Writes the real text of value by the fast route, falling back to the exact one; the text is
// always that of write_real_text_exact.
char* write_real_text(char* out, double value);

}  // namespace wfconv

#endif  // WFCONV_TEXT_NUMBER_TEXT_H_
