// The real text written the slow and obvious way, as the oracle for the fast writers: the 16
// digits of "%.15e", rounded half up at the sixth by string handling, the exponent padded to three.

#ifndef WFCONV_TESTS_REFERENCE_NUMBER_TEXT_H_
#define WFCONV_TESTS_REFERENCE_NUMBER_TEXT_H_

#include <string>

namespace wfconv::testing {

std::string reference_real_text(double value);

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_REFERENCE_NUMBER_TEXT_H_
