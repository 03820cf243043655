#include "text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text/number_text_internal.h"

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

// The exact route: the 16 significant digits d.ddddddddddddddde[+-]XX[X], correctly rounded and
// the same with every C library; the seventh digit decides.
SixDigits six_digits_exact(double magnitude) {
  char text[40];
#if defined(__EMSCRIPTEN__)
  // The web build's C++ library has no to_chars for doubles; its C library's printf writes the
  // same correctly rounded digits.
  std::snprintf(text, sizeof text, "%.15e", magnitude);
#else
  char* end =
      std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific, 15).ptr;
  *end = 0;
#endif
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
  RealRun run;
  return write_real_text(out, value, &run);
}

char* write_real_text_exact(char* out, double value) {
  if (char* end = write_special_real(out, value)) return end;
  SixDigits digits = six_digits_exact(std::fabs(value));
  RealRun layout;
  number_text_internal::set_layout(&layout, digits.exponent);
  return write_significand_in_run(out, value < 0, digits.significand, layout);
}

namespace number_text_internal {
namespace {

// 10^k from exact powers: 10^22 at most 13 times and one smaller exact power, then one division
// for negative k, which keeps every entry within 2e-15 of the exact value.
constexpr double power_of_ten(int k) {
  constexpr double EXACT[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  int magnitude = k < 0 ? -k : k;
  double power = EXACT[magnitude % 22];
  for (int n = 0; n < magnitude / 22; ++n) power *= 1e22;
  return k < 0 ? 1 / power : power;
}

constexpr Tables make_tables() {
  Tables tables{};
  for (int k = -POWER_LIMIT; k <= POWER_LIMIT; ++k)
    tables.power_of_ten[POWER_LIMIT + k] = power_of_ten(k);
  for (std::uint32_t n = 0; n < 1000; ++n) {
    tables.three_digits[n] = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
    std::uint8_t zeros = 0;
    for (std::uint32_t rest = n; zeros < 3 && rest % 10 == 0; rest /= 10) ++zeros;
    tables.trailing_zeros[n] = zeros;
  }
  return tables;
}

}  // namespace

constexpr Tables TABLES = make_tables();

void set_decade(RealRun* run, double magnitude) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  *run = RealRun{};
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff || magnitude == 0) return;  // infinity, NaN, zero
  // floor(binary exponent * log10(2)): the decimal exponent, or one less than it.
  int exponent = ((biased - 1023) * 78913) >> 18;
  const int shift = exponent > PRE_SCALED_EXPONENT    ? PRE_SHIFT
                    : exponent < -PRE_SCALED_EXPONENT ? -PRE_SHIFT
                                                      : 0;
  const double pre_scale = TABLES.power_of_ten[POWER_LIMIT - shift];
  const double reduced = magnitude * pre_scale;
  exponent -= shift;
  exponent += reduced >= TABLES.power_of_ten[POWER_LIMIT + exponent + 1];
  run->pre_scale = pre_scale;
  run->scale = TABLES.power_of_ten[POWER_LIMIT + 5 - exponent];
  set_layout(run, exponent + shift);
}

void set_layout(RealRun* run, int exponent) {
  run->prefix = 0;
  run->prefix_length = 0;
  run->point = 0;
  run->suffix = 0;
  run->suffix_length = 0;
  if (exponent >= 0 && exponent < 6) {  // ddd.ddd
    int shift = 8 * (exponent + 1);
    run->integer_mask = (std::uint64_t{1} << shift) - 1;
    run->point = std::uint64_t{'.'} << shift;
    run->keep_above = exponent;
    run->grow = 2;
    run->short_length = exponent + 1;
  } else if (exponent < 0 && exponent >= -4) {  // 0.000dddddd
    std::memcpy(&run->prefix, "0.000000", 8);
    run->prefix_length = 1 - exponent;
    run->integer_mask = ~std::uint64_t{0};
    run->keep_above = -1;
    run->grow = run->prefix_length + 1;
    run->short_length = 0;
  } else {  // d.ddddde+XXX
    run->integer_mask = 0xff;
    run->point = std::uint64_t{'.'} << 8;
    run->keep_above = 0;
    run->grow = 2;
    run->short_length = 1;
    char suffix[8] = {'e', exponent < 0 ? '-' : '+'};
    auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    std::memcpy(suffix + 2, &TABLES.three_digits[magnitude], 3);
    std::memcpy(&run->suffix, suffix, sizeof suffix);
    run->suffix_length = 5;
  }
}

}  // namespace number_text_internal

}  // namespace wfconv
