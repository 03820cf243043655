// The steps of the header parser beneath parse_header_text, for this library's own tests and the
// header's fuzz target alone: nothing else reads a keyword's number on its own.

#ifndef WFCONV_WAVEFORM_WAVEFORM_HEADER_INTERNAL_H_
#define WFCONV_WAVEFORM_WAVEFORM_HEADER_INTERNAL_H_

#include <string_view>

namespace wfconv::header_internal {

// Parses the keyword number that starts at begin; never reads at or past end, nor more than
// HEADER_TEXT_LIMIT bytes. Returns 0 when no mantissa digit stands where the number begins, and
// +-infinity for a number too large for a double. Locale-independent and correctly rounded.
double parse_keyword_number(const char* begin, const char* end);

// Looks up the first occurrence of keyword in text and stores the number right after it in
// *value. Returns false, leaving *value alone, when text does not contain keyword.
bool find_keyword_value(std::string_view text, std::string_view keyword, double* value);

}  // namespace wfconv::header_internal

#endif  // WFCONV_WAVEFORM_WAVEFORM_HEADER_INTERNAL_H_
