// Number text, differentially: every double the input spells (8 bytes each), and the positions
// (i - PT_OFF) * XINCR that its first two spell, must give exactly the text of the slow reference
// by every route the converter writes numbers with.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/reference_number_text.h"
#include "text/number_text.h"
#include "text/number_text_internal.h"

namespace {

void require_text(const std::string& got, double value, const char* route) {
  std::string expected = wfconv::testing::reference_real_text(value);
  if (got != expected) {
    std::fprintf(stderr, "%s: %a gives \"%s\", the reference \"%s\"\n", route, value, got.c_str(),
                 expected.c_str());
    std::abort();
  }
}

void check(double value, wfconv::RealRun* run) {
  char text[wfconv::REAL_TEXT_CAPACITY];
  require_text(std::string(text, wfconv::write_real_text(text, value)), value, "fast route");
  require_text(std::string(text, wfconv::write_real_text_exact(text, value)), value, "exact route");
  require_text(std::string(text, wfconv::write_real_text(text, value, run)), value, "run route");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wfconv::RealRun run;
  double values[64];
  std::size_t count = size / sizeof(double) < 64 ? size / sizeof(double) : 64;
  std::memcpy(values, data, count * sizeof(double));
  for (std::size_t k = 0; k < count; ++k) check(values[k], &run);
  if (count >= 2) {
    double xincr = values[0];
    double pt_off = values[1];
    for (std::int64_t i = 0; i < 64; ++i) check((static_cast<double>(i) - pt_off) * xincr, &run);
  }
  return 0;
}
