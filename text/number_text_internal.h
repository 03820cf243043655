// The fast route of the real text: a run of values of like magnitude (a record's positions)
// written from the decade of the last one, and the tables and branch-free steps behind it. Its
// text is always that of write_real_text_exact (number_text.h); only the speed is this file's.

#ifndef WFCONV_TEXT_NUMBER_TEXT_INTERNAL_H_
#define WFCONV_TEXT_NUMBER_TEXT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/number_text.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digit words below are laid out for little-endian machines"
#endif

namespace wfconv {

// The decade of the last value written in a run of reals of like magnitude (the positions of a
// record), with the layout of its text worked out once. A default RealRun fits no value.
struct RealRun {
  // pre_scale * scale is 10^(5 - exponent): brings a value of the decade to [1e5, 1e6). Two
  // factors, because at the ends of the double range no one power of ten reaches; pre_scale is
  // exactly 1 elsewhere.
  double pre_scale = 1;
  double scale = 0;
  // "0.000..." written before the digits of fixed values below 1, else nothing.
  std::uint64_t prefix = 0;
  // How many bytes of prefix the text keeps.
  int prefix_length = 0;
  // The digit bytes that stand before the point.
  std::uint64_t integer_mask = 0;
  // The point, in its place among the digit bytes, or 0 when the prefix holds it.
  std::uint64_t point = 0;
  // The text keeps digits up to the last non-zero one when that lies beyond this index...
  int keep_above = 0;
  // ...and is then that index plus grow bytes long (digits counted from 0, the point, a prefix)...
  int grow = 0;
  // ...and otherwise short_length bytes long: the integer digits alone, without a point.
  int short_length = 0;
  // "e+XXX" of the exponential form, written after the digits.
  std::uint64_t suffix = 0;
  // How many bytes of suffix the text keeps: 5, or 0 for the fixed form.
  int suffix_length = 0;
};

// Writes the real text of value, as write_real_text does, faster when value lies in the decade
// of the value before it; updates *run when it does not.
inline char* write_real_text(char* out, double value, RealRun* run);

namespace number_text_internal {

constexpr int POWER_LIMIT = 300;
// Beyond this decimal exponent a value is first scaled by 10^-PRE_SHIFT (or 10^PRE_SHIFT below
// its negative), so that 10^(exponent + 1) and 10^(5 - exponent) of the rest are in the table.
constexpr int PRE_SCALED_EXPONENT = 280;
constexpr int PRE_SHIFT = 20;

struct Tables {
  // 10^k at index POWER_LIMIT + k, within 2e-15 of the exact power.
  double power_of_ten[2 * POWER_LIMIT + 1];
  // The three digit characters of 0..999 in the low bytes, the first digit lowest.
  std::uint32_t three_digits[1000];
  // How many trailing zero digits 0..999 has as a three-digit group (3 for 0).
  std::uint8_t trailing_zeros[1000];
};
extern const Tables TABLES;

// Sets *run to the decade of a value of this magnitude; zero, infinity and NaN leave run->scale
// 0, which fits no value. Every other double has a decade (a subnormal's may be missed, and is
// then written by the exact route).
void set_decade(RealRun* run, double magnitude);

// Sets the layout fields of *run for values of this decimal exponent (any exponent of a double).
void set_layout(RealRun* run, int exponent);

// Returns six digit characters, the first in the lowest byte, and sets *last to the index of the
// last non-zero one.
inline std::uint64_t digit_bytes(std::uint32_t significand, int* last) {
  std::uint32_t high = significand / 1000;
  std::uint32_t low = significand - high * 1000;
  *last = 5 - (low != 0 ? TABLES.trailing_zeros[low] : 3 + TABLES.trailing_zeros[high]);
  return TABLES.three_digits[high] | std::uint64_t{TABLES.three_digits[low]} << 24;
}

// The bounds that the fast routes accept for a value brought to six integer digits.
constexpr double SCALED_LOW = 100000.000001;
constexpr double SCALED_HIGH = 999999.999999;
// How close to one half the rest after the sixth digit may come before the slow route decides.
constexpr double TIE_MARGIN = 1e-6;

// Signals of significand_in_run, beside the significands 100000..999999.
constexpr std::uint32_t OUTSIDE_RUN = 0;  // value lies outside the run's decade
constexpr std::uint32_t UNDECIDED = 1;    // near a tie, or rounding into the next decade

}  // namespace number_text_internal

// Returns the six-digit significand of a value of this magnitude in run's decade, or one of the
// signals OUTSIDE_RUN and UNDECIDED. Pure arithmetic without branches, so that a compiler can
// take a block of values at once.
inline std::uint32_t significand_in_run(double magnitude, const RealRun& run) {
  using namespace number_text_internal;
  double scaled = magnitude * run.pre_scale * run.scale;
  bool inside = (scaled >= SCALED_LOW) & (scaled <= SCALED_HIGH);  // false for NaN
  double kept = inside ? scaled : SCALED_LOW;
  auto significand = static_cast<std::int32_t>(kept);
  double rest = kept - significand;
  double from_half = rest - 0.5;
  std::int32_t rounded = significand + (rest > 0.5);
  bool undecided = ((from_half < TIE_MARGIN) & (from_half > -TIE_MARGIN)) | (rounded == 1000000);
  std::uint32_t decided = undecided ? UNDECIDED : static_cast<std::uint32_t>(rounded);
  return inside ? decided : OUTSIDE_RUN;
}

// Writes the text of a value whose significand_in_run is significand (100000..999999).
inline char* write_significand_in_run(char* out, bool negative, std::uint32_t significand,
                                      const RealRun& run) {
  *out = '-';
  out += negative;
  int last = 0;
  std::uint64_t digits = number_text_internal::digit_bytes(significand, &last);
  std::uint64_t word = (digits & run.integer_mask) | run.point | (digits & ~run.integer_mask) << 8;
  std::memcpy(out, &run.prefix, sizeof run.prefix);
  std::memcpy(out + run.prefix_length, &word, sizeof word);
  out += last > run.keep_above ? last + run.grow : run.short_length;
  if (run.suffix_length == 0) return out;  // the same for the whole run
  std::memcpy(out, &run.suffix, sizeof run.suffix);
  return out + run.suffix_length;
}

// The fast route: one multiplication by a power of ten (two at the ends of the double range)
// brings the value to [1e5, 1e6) within a relative error of 5e-15, i.e. 5e-9 in units of the
// sixth digit. That decides the six digits
// unless the rest after them lies near one half, where the 16-digit rounding could tip it, or
// the scaled value lies at the ends of the range. There, and for zero, subnormal and non-finite
// values, the exact route decides.
inline char* write_real_text(char* out, double value, RealRun* run) {
  double magnitude = value < 0 ? -value : value;
  std::uint32_t significand = significand_in_run(magnitude, *run);
  if (significand == number_text_internal::OUTSIDE_RUN) {
    number_text_internal::set_decade(run, magnitude);
    significand = significand_in_run(magnitude, *run);
  }
  if (significand == number_text_internal::OUTSIDE_RUN ||
      significand == number_text_internal::UNDECIDED) {
    return write_real_text_exact(out, value);
  }
  return write_significand_in_run(out, value < 0, significand, *run);
}

}  // namespace wfconv

#endif  // WFCONV_TEXT_NUMBER_TEXT_INTERNAL_H_
