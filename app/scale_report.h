// The console report of unscaled mode: the header values a scaled conversion would use, the
// sample count and the formula that turns raw values into volts.

#ifndef WFCONV_APP_SCALE_REPORT_H_
#define WFCONV_APP_SCALE_REPORT_H_

#include <cstdio>

#include "waveform/waveform_header.h"

namespace wfconv {

// Prints the report's eleven lines on console (the eighth is blank); nothing can fail.
void print_scale_report(const WaveformHeader& header, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_APP_SCALE_REPORT_H_
