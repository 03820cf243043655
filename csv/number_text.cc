#include "csv/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace wfconv {
namespace {

// A value rounded to six significant digits: significand * 10^(exponent - 5), with the
// significand in [100000, 999999] and exponent the decimal exponent of its first digit.
struct SixDigits {
  std::uint32_t significand;
  int exponent;
};

constexpr std::uint32_t SIX_DIGIT_LOW = 100000;
constexpr std::uint32_t SIX_DIGIT_END = 1000000;

void round_up(SixDigits* digits) {
  if (++digits->significand == SIX_DIGIT_END) {
    digits->significand = SIX_DIGIT_LOW;
    ++digits->exponent;
  }
}

// The exact route: "%.15e" gives d.ddddddddddddddde[+-]XX[X]; the seventh digit decides.
SixDigits six_digits_exact(double magnitude) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15e", magnitude);
  SixDigits digits{static_cast<std::uint32_t>(text[0] - '0'), 0};
  for (int k = 2; k <= 6; ++k) {
    digits.significand = digits.significand * 10 + static_cast<std::uint32_t>(text[k] - '0');
  }
  const char* exponent_text = std::strchr(text, 'e') + 1;
  bool negative_exponent = *exponent_text == '-';
  for (const char* p = exponent_text + 1; *p != 0; ++p)
    digits.exponent = digits.exponent * 10 + (*p - '0');
  if (negative_exponent) digits.exponent = -digits.exponent;
  if (text[7] >= '5') round_up(&digits);
  return digits;
}

constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int LARGEST_EXACT_POWER = 22;

// magnitude * 10^power with a single rounding: the power of ten itself is exact.
double scale_by_power_of_ten(double magnitude, int power) {
  return power >= 0 ? magnitude * EXACT_POWERS_OF_TEN[power]
                    : magnitude / EXACT_POWERS_OF_TEN[-power];
}

// The fast route: one multiplication or division brings the value to [1e5, 1e6) with a relative
// error below 1.2e-16, i.e. below 1.2e-10 in the units of the sixth digit. That decides the
// rounding unless the part after the sixth digit lies near one half, where the 16-digit rounding
// of the exact route could tip it, or the scaled value lies near the ends of the range. There it
// declines, and the exact route decides.
bool six_digits_fast(double magnitude, SixDigits* digits) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  int binary_exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  // floor(binary_exponent * log10(2)): the decimal exponent, or one less than it.
  int exponent = (binary_exponent * 78913) >> 18;
  if (exponent < 5 - LARGEST_EXACT_POWER || exponent > 4 + LARGEST_EXACT_POWER) return false;
  double scaled = scale_by_power_of_ten(magnitude, 5 - exponent);
  if (scaled >= 1e6) {
    ++exponent;
    scaled = scale_by_power_of_ten(magnitude, 5 - exponent);
  }
  if (scaled < 100000.000001 || scaled > 999999.999999) return false;
  auto significand = static_cast<std::uint32_t>(scaled);
  double rest = scaled - significand;
  if (std::fabs(rest - 0.5) < 1e-7) return false;
  *digits = SixDigits{significand, exponent};
  if (rest > 0.5) round_up(digits);
  return true;
}

char* write_six_digits(char* out, bool negative, SixDigits digits) {
  char text[6];
  std::uint32_t rest = digits.significand;
  for (int k = 5; k >= 0; --k) {
    text[k] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  int last = 5;  // the last digit kept: trailing zeros go
  while (last > 0 && text[last] == '0') --last;
  int exponent = digits.exponent;

  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= 6) {
    *out++ = text[0];
    if (last > 0) {
      *out++ = '.';
      for (int k = 1; k <= last; ++k) *out++ = text[k];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    *out++ = static_cast<char>('0' + magnitude / 100);
    *out++ = static_cast<char>('0' + magnitude / 10 % 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent >= 0) {
    for (int k = 0; k <= exponent; ++k) *out++ = text[k];
    if (last > exponent) {
      *out++ = '.';
      for (int k = exponent + 1; k <= last; ++k) *out++ = text[k];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int k = exponent + 1; k < 0; ++k) *out++ = '0';
    for (int k = 0; k <= last; ++k) *out++ = text[k];
  }
  return out;
}

// Zero, infinities and NaN, which have no six digits. Returns nullptr for any other value.
char* write_special_real(char* out, double value) {
  const char* text = nullptr;
  if (value == 0) {
    text = "0";
  } else if (std::isnan(value)) {
    text = "nan";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    return nullptr;
  }
  std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return out + length;
}

}  // namespace

char* write_integer_text(char* out, std::int64_t value) {
  char digits[INTEGER_TEXT_CAPACITY];
  char* start = digits + sizeof digits;
  // Work on the negative side, where every 64-bit value has a counterpart.
  std::int64_t rest = value < 0 ? value : -value;
  do {
    *--start = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) *--start = '-';
  std::size_t length = static_cast<std::size_t>(digits + sizeof digits - start);
  std::memcpy(out, start, length);
  return out + length;
}

char* write_real_text(char* out, double value) {
  if (char* end = write_special_real(out, value)) return end;
  double magnitude = std::fabs(value);
  SixDigits digits{};
  if (!six_digits_fast(magnitude, &digits)) digits = six_digits_exact(magnitude);
  return write_six_digits(out, value < 0, digits);
}

char* write_real_text_exact(char* out, double value) {
  if (char* end = write_special_real(out, value)) return end;
  return write_six_digits(out, value < 0, six_digits_exact(std::fabs(value)));
}

}  // namespace wfconv
