/*
 * Checks the text of reals and integers against written-out strings and against the reference
 * formatter in tests/reference_number_text.h. Reals go through the single-value writer, the exact
 * route and the run route, whose RealRun carries a decade from one call to the next. Small helpers
 * turn a writer's buffer and returned end into a string for comparison. The tests differ mainly in
 * how they treat the RealRun: new for a value, kept over a loop, or prepared by set_decade. Random
 * inputs use fixed seeds, so a failing value comes up again on the next run.
 */
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/reference_number_text.h"
#include "text/number_text_internal.h"

namespace wfconv {
namespace {

std::string real_text(double value) {
  char text[REAL_TEXT_CAPACITY];
  // The writers add no NUL, so the string is built from the start of the buffer and the returned
  // end; reading text as a C string would run past what was written.
  return std::string(text, write_real_text(text, value));
}

std::string exact_real_text(double value) {
  char text[REAL_TEXT_CAPACITY];
  return std::string(text, write_real_text_exact(text, value));
}

std::string integer_text(std::int64_t value) {
  char text[INTEGER_TEXT_CAPACITY];
  return std::string(text, write_integer_text(text, value));
}

// The caller owns run and decides its history: a kept run brings the decade of the value before, a
// new one fits no value and makes the writer look the decade up first.
std::string run_text(double value, RealRun* run) {
  char text[REAL_TEXT_CAPACITY];
  return std::string(text, write_real_text(text, value, run));
}

struct RealCase {
  double value;
  const char* text;
};

constexpr double INF = std::numeric_limits<double>::infinity();

// Several rows sit on the edges of the format rules. 0.0001 has exponent -4 and stays fixed, while
// 0.00001 has -5 and turns exponential. 999999.5 rounds up to 1000000, whose exponent 6 gives
// "1e+006", so the form must be chosen after rounding.
const RealCase REAL_CASES[] = {
    {0, "0"},
    {-0.0, "0"},
    {250, "250"},
    {-250, "-250"},
    {0.04, "0.04"},
    {0.24, "0.24"},
    {-0.0005, "-0.0005"},
    {-0.000498, "-0.000498"},
    {0.0001234567, "0.000123457"},
    {0.0001, "0.0001"},
    {0.00001, "1e-005"},
    {0.00002, "2e-005"},
    {2.0e-6, "2e-006"},
    {1.5e-10, "1.5e-010"},
    {1e-99, "1e-099"},
    {100000, "100000"},
    {999999, "999999"},
    {123456.5, "123457"},
    {-123456.5, "-123457"},
    {123456.4, "123456"},
    {999999.7, "1e+006"},
    {999999.5, "1e+006"},
    {1234567, "1.23457e+006"},
    {1e10, "1e+010"},
    {1e300, "1e+300"},
    {3e300, "3e+300"},  // the largest decimal exponents beside the fast route's power table
    {1e301, "1e+301"},
    {1e291, "1e+291"},
    {1e-291, "1e-291"},
    {-1e300, "-1e+300"},
    {1.7976931348623157e308, "1.79769e+308"},
    {2.2250738585072014e-308, "2.22507e-308"},
    {4.9406564584124654e-324, "4.94066e-324"},
    {0.5, "0.5"},
    {1.0 / 3.0, "0.333333"},
    {2.0 / 3.0, "0.666667"},
    {1.25, "1.25"},
    {3.14159265, "3.14159"},
    {0.000125, "0.000125"},
    {1.000005,
     "1.00001"},  // the double lies just below the tie; its 16 digits are 1.000005000000000
    {0.1 + 0.2, "0.3"},
    {INF, "inf"},
    {-INF, "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
};

TEST(RealText, WritesEveryBoundaryCase) {
  for (const RealCase& c : REAL_CASES) {
    EXPECT_EQ(real_text(c.value), c.text) << "value " << c.value;
    EXPECT_EQ(exact_real_text(c.value), c.text) << "exact route, value " << c.value;
  }
}

TEST(RealText, FastRouteAgreesWithReferenceOnRandomAndNearTieValues) {
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<std::uint64_t> any_bits;
  std::uniform_int_distribution<int> decade(-30, 30);
  std::uniform_int_distribution<std::int64_t> six_digit(100000, 999999);
  // One run serves all the values, so unrelated magnitudes follow one another and a stale decade
  // or layout would show up as wrong text.
  RealRun run;
  for (int n = 0; n < 200000; ++n) {
    double value = 0;
    switch (n % 4) {
      case 0: {  // any double at all
        std::uint64_t bits = any_bits(random);
        std::memcpy(&value, &bits, sizeof value);
        break;
      }
      case 1:  // exact ties at the seventh digit and their neighbours
        value = (static_cast<double>(six_digit(random)) + 0.5) * std::pow(10.0, decade(random));
        break;
      case 2:
        // The values here are positive, so stepping towards INF gives the next larger magnitude,
        // just above the product.
        value = std::nextafter(
            (static_cast<double>(six_digit(random)) + 0.5) * std::pow(10.0, decade(random)), INF);
        break;
      default:  // positions as the rows compute them
        // The results run from (100000 - 250) * 2e-6 = 0.1995 to about 1.9995, so they fall on
        // both sides of 1.
        value = (static_cast<double>(six_digit(random)) - 250.0) * 2.0e-6;
        break;
    }
    ASSERT_EQ(real_text(value), testing::reference_real_text(value)) << std::hexfloat << value;
    ASSERT_EQ(run_text(value, &run), testing::reference_real_text(value))
        << "run route, " << std::hexfloat << value;
  }
}

TEST(RealText, TheRunRouteWritesTheSameText) {
  RealRun fresh;
  for (const RealCase& c : REAL_CASES) {
    RealRun run;
    EXPECT_EQ(run_text(c.value, &run), c.text) << "first of a run, value " << c.value;
    // The first call left the value's decade in run; finite non-zero values can now reuse it,
    // while zero, infinities and NaN leave scale 0 and go to the exact route again.
    EXPECT_EQ(run_text(c.value, &run), c.text) << "again in its run, value " << c.value;
    EXPECT_EQ(run_text(c.value, &fresh), c.text) << "after the value before, value " << c.value;
  }
}

TEST(RealText, RunsOfPositionsAgreeWithReferenceAcrossDecades) {
  // Positions (i - PT_OFF) * XINCR pass through zero, every decade and the ties of short steps.
  const double steps[] = {4.0e-6, 2.0e-6, 1.0e-3, 2.5e-7, 0.1, 1.0 / 3.0, 5.0e-5, 1.5e-9, 125.0};
  for (double xincr : steps) {
    RealRun run;
    // The step grows with i, from 1 below 1000 to 400 near the end, which keeps the neighbouring
    // positions at the start but needs only several thousand values instead of 400000.
    for (std::int64_t i = 0; i < 400000; i += 1 + i / 1000) {
      double position = (static_cast<double>(i) - 150000.0) * xincr;
      ASSERT_EQ(run_text(position, &run), testing::reference_real_text(position))
          << "xincr " << xincr << ", i " << i;
    }
  }
}

TEST(RealText, EveryNormalMagnitudeHasADecadeOnTheFastRoute) {
  // From the smallest normal double to the largest, in every decade: the run finds the decade
  // (so that rows of such positions stay on the fast route) and writes the reference text.
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  int decades_found = 0;
  for (int exponent = -307; exponent <= 308; ++exponent) {
    for (int n = 0; n < 20; ++n) {
      double value = mantissa(random) * std::pow(10.0, exponent);
      // At exponent 308 a mantissa above about 1.797 overflows to infinity, which has no decade.
      if (!std::isfinite(value) || value < std::numeric_limits<double>::min()) continue;
      RealRun run;
      number_text_internal::set_decade(&run, value);
      // The text alone can't reveal a missed decade, because the exact route would still write it
      // correctly. A scale of 0 is the sign that the fast route was not available.
      EXPECT_NE(run.scale, 0) << std::hexfloat << value;
      decades_found += run.scale != 0;
      ASSERT_EQ(run_text(value, &run), testing::reference_real_text(value))
          << std::hexfloat << value;
      ASSERT_EQ(run_text(-value, &run), testing::reference_real_text(-value))
          << std::hexfloat << value;
    }
  }
  // The loops make 616 * 20 = 12320 values, and only the 20 of the top decade can be skipped, so
  // at least 12300 remain. The bound also fails if the filter above ever drops too much.
  EXPECT_GT(decades_found, 12000);
  const double ends[] = {std::numeric_limits<double>::min(), std::numeric_limits<double>::max()};
  for (double value : ends) {
    RealRun run;
    number_text_internal::set_decade(&run, value);
    EXPECT_NE(run.scale, 0) << value;
    EXPECT_EQ(run_text(value, &run), testing::reference_real_text(value));
  }
}

TEST(RealText, NearATieTheFastRouteHandsOverToTheExactOne) {
  // Values whose rest after the sixth digit lies just inside and just outside the margin around
  // one half, where the fast route's arithmetic can no longer decide, in decades across the
  // range and at its ends, where two factors scale the value.
  using number_text_internal::TIE_MARGIN;
  const double offsets[] = {0,
                            TIE_MARGIN * 0.5,
                            -TIE_MARGIN * 0.5,
                            TIE_MARGIN * 0.999,
                            -TIE_MARGIN * 0.999,
                            TIE_MARGIN * 1.001,
                            -TIE_MARGIN * 1.001,
                            TIE_MARGIN * 2,
                            -TIE_MARGIN * 2,
                            1e-12,
                            -1e-12};
  const int exponents[] = {-307, -300, -290, -5, -1, 0, 3, 5, 6, 20, 290, 300, 303};
  // 999998 is the largest used because 999998.5 rounds to 999999 and stays in its decade; 999999.5
  // would round to 1000000 and be undecided for that reason instead.
  const double significands[] = {100000, 123456, 499999, 999998};
  for (int exponent : exponents) {
    for (double significand : significands) {
      for (double offset : offsets) {
        const double scaled = significand + 0.5 + offset;  // six digits, then a rest near 0.5
        // scaled has six integer digits, hence exponent - 5. With significand 123456, exponent 0
        // and offset 2e-6 the value is about 1.23456500002 and gives 1.23457; with offset -2e-6 it
        // gives 1.23456. Rounding in the power may shift the rest slightly, but the expected text
        // is computed from the resulting double.
        const double value = scaled * std::pow(10.0, exponent - 5);
        if (!std::isfinite(value)) continue;
        RealRun run;
        number_text_internal::set_decade(&run, value);
        EXPECT_EQ(run_text(value, &run), testing::reference_real_text(value))
            << std::hexfloat << value << " (offset " << offset << ")";
      }
    }
  }
}

// The smallest int64_t has no positive counterpart, so a writer that simply negated it would
// overflow. Its 20 characters are also the longest integer text that the buffer must hold.
TEST(IntegerText, WritesBoundaryCases) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {-128, "-128"},
      {127, "127"},
      {2147483647, "2147483647"},
      {-2147483648LL, "-2147483648"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {1000, "1000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(integer_text(value), text);
}

}  // namespace
}  // namespace wfconv
