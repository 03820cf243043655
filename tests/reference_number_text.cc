/*
 * Formats a double as text with up to six significant digits, working on decimal strings rather
 * than on the number. Special values return early; the rest are printed to 16 digits, cut and
 * rounded to six, then laid out as plain or exponent notation. The sign is set aside at the start
 * and put back at the end.
 */
#include "tests/reference_number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wfconv::testing {

std::string reference_real_text(double value) {
  // Negative zero compares equal to 0 too, so it comes out without a sign.
  if (value == 0) return "0";
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15e", std::fabs(value));
  std::string text = buffer;
  // Skips the point at index 1, leaving 16 bare digits.
  std::string digits = text.substr(0, 1) + text.substr(2, 15);
  int exponent = std::stoi(text.substr(text.find('e') + 1));
  std::string six = digits.substr(0, 6);
  if (digits[6] >= '5') {
    int k = 5;
    // Carries through trailing nines. For 999999.5 all six are nines, so k runs below 0, the
    // digits become 100000, the exponent goes from 5 to 6, and the result is 1e+006.
    while (k >= 0 && six[static_cast<std::size_t>(k)] == '9')
      six[static_cast<std::size_t>(k--)] = '0';
    if (k < 0) {
      six = "100000";
      ++exponent;
    } else {
      ++six[static_cast<std::size_t>(k)];
    }
  }
  std::string out;
  // Tested after rounding, since a carry can move the value into the other notation.
  if (exponent < -4 || exponent >= 6) {
    std::string fraction = six.substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out = six.substr(0, 1) + (fraction.empty() ? "" : "." + fraction);
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += tail;
  } else {
    std::string whole = exponent >= 0 ? six.substr(0, static_cast<std::size_t>(exponent) + 1) : "0";
    // For 1234.5 the digits 123450 with exponent 3 split into 1234 and 50, giving 1234.5. For
    // 0.00012 the exponent -4 puts three zeros before 120000, giving 0.00012.
    std::string fraction = exponent >= 0
                               ? six.substr(static_cast<std::size_t>(exponent) + 1)
                               : std::string(static_cast<std::size_t>(-exponent - 1), '0') + six;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out = whole + (fraction.empty() ? "" : "." + fraction);
  }
  return (value < 0 ? "-" : "") + out;
}

}  // namespace wfconv::testing
