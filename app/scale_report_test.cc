/*
 * Compares the report's whole text with literal strings by printing into a captured console
 * stream, so a changed label, line order or number format fails a test. Both tests append the same
 * formula text, because it does not depend on the header.
 */
#include "app/scale_report.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace wfconv {
namespace {

std::string report(const WaveformHeader& header) {
  return testing::capture_console([&](std::FILE* console) { print_scale_report(header, console); });
}

constexpr const char* FORMULA =
    "\nTo convert Y values to volts use the following formula:\n"
    "voltage = YZero + YMult * ( point - YOff )\n"
    "            The point should be treated as a signed integer.\n";

TEST(ScaleReport, ListsTheValuesInReportOrder) {
  const WaveformHeader header = testing::example_header(500, false);
  EXPECT_EQ(report(header), std::string("Not Envelop\n"
                                        "XIncr:2e-006\n"
                                        "YMult:0.04\n"
                                        "Ptoff:250\n"
                                        "YZero:0\n"
                                        "YOff :14\n"
                                        "Number of samples:500\n") +
                                FORMULA);
}

// Header values left unset print as 0. The count keeps its sign rather than being clamped, and
// -1234567 rounds to six significant digits: a decimal exponent of 6 is the first to use exponent
// form, giving -1.23457e+006.
TEST(ScaleReport, NamesEnvelopesAndNegativeCounts) {
  WaveformHeader header;
  header.envelope = true;
  header.nr_pt = -7;
  header.yzero = -1234567;
  EXPECT_EQ(report(header), std::string("Envelop\n"
                                        "XIncr:0\n"
                                        "YMult:0\n"
                                        "Ptoff:0\n"
                                        "YZero:-1.23457e+006\n"
                                        "YOff :0\n"
                                        "Number of samples:-7\n") +
                                FORMULA);
}

}  // namespace
}  // namespace wfconv
