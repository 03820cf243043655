/*
 * Turns each header number into text in a local buffer and prints it with a length, sharing one
 * helper for the five real values, while the sample count goes through the integer writer.
 */
#include "app/scale_report.h"

#include "text/number_text.h"

namespace wfconv {
namespace {

void print_real_line(const char* label, double value, std::FILE* console) {
  char text[REAL_TEXT_CAPACITY];
  char* end = write_real_text(text, value);
  // The number writer returns the end of the text without adding a terminating zero, so the
  // precision in %.*s limits the read.
  std::fprintf(console, "%s%.*s\n", label, static_cast<int>(end - text), text);
}

}  // namespace

void print_scale_report(const WaveformHeader& header, std::FILE* console) {
  std::fputs(header.envelope ? "Envelop\n" : "Not Envelop\n", console);
  print_real_line("XIncr:", header.xincr, console);
  print_real_line("YMult:", header.ymult, console);
  print_real_line("Ptoff:", header.pt_off, console);
  print_real_line("YZero:", header.yzero, console);
  print_real_line("YOff :", header.yoff, console);
  char count[INTEGER_TEXT_CAPACITY];
  char* end = write_integer_text(count, header.nr_pt);
  std::fprintf(console, "Number of samples:%.*s\n", static_cast<int>(end - count), count);
  std::fputs("\nTo convert Y values to volts use the following formula:\n", console);
  std::fputs("voltage = YZero + YMult * ( point - YOff )\n", console);
  std::fputs("            The point should be treated as a signed integer.\n", console);
}

}  // namespace wfconv
