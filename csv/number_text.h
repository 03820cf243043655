// The text of numbers in the CSV rows and on the console: "%d"/"%ld" for integers, and "%g" with
// six significant digits and an exponent of exactly three digits for reals.
//
// Real text, for a finite non-zero value:
//   1. take its decimal digits rounded to 16 significant places (as "%.15e" prints them);
//   2. round those to 6 digits, half up in magnitude (123456.5 -> 123457, -123456.5 -> -123457);
//   3. with X the decimal exponent after rounding, X < -4 or X >= 6 writes d.ddddde+XXX, otherwise
//      fixed notation with 5 - X fraction digits;
//   4. trailing fraction zeros and a bare point are removed (before the 'e' only).
// Zero, negative zero included, is "0"; infinities are "inf" and "-inf"; NaN is "nan".
//
// The writers put the text at out, which needs room for REAL_TEXT_CAPACITY (or
// INTEGER_TEXT_CAPACITY) characters, and return the end of what they wrote. No NUL is written.

#ifndef WFCONV_CSV_NUMBER_TEXT_H_
#define WFCONV_CSV_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>

namespace wfconv {

constexpr std::size_t REAL_TEXT_CAPACITY = 16;     // "-1.23457e-308" is the longest
constexpr std::size_t INTEGER_TEXT_CAPACITY = 21;  // "-9223372036854775808"

// Writes value in decimal, a minus sign for negative values, no padding.
char* write_integer_text(char* out, std::int64_t value);

// Writes the real text of value. A fast path decides most values with one multiplication and
// falls back to write_real_text_exact wherever a tie is near; the text is always the same.
char* write_real_text(char* out, double value);

// Writes the real text of value by the slow, plain route: the 16 digits of "%.15e", rounded by
// hand. The reference for write_real_text.
char* write_real_text_exact(char* out, double value);

}  // namespace wfconv

#endif  // WFCONV_CSV_NUMBER_TEXT_H_
