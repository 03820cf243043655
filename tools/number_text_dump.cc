// number_text_dump: prints the text wfconv writes for a fixed set of doubles, one a line, by each
// route (one value alone, a run of positions, the exact route): so that two builds (the native
// program and the web page's WebAssembly) can be compared line for line.
//
//   number_text_dump [COUNT]   COUNT values of each kind (100000 unless given)

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "text/number_text.h"
#include "text/number_text_internal.h"

namespace {

void print(double value, wfconv::RealRun* run) {
  char alone[wfconv::REAL_TEXT_CAPACITY];
  char in_run[wfconv::REAL_TEXT_CAPACITY];
  char exact[wfconv::REAL_TEXT_CAPACITY];
  char* alone_end = wfconv::write_real_text(alone, value);
  char* run_end = wfconv::write_real_text(in_run, value, run);
  char* exact_end = wfconv::write_real_text_exact(exact, value);
  std::printf("%.*s %.*s %.*s\n", static_cast<int>(alone_end - alone), alone,
              static_cast<int>(run_end - in_run), in_run, static_cast<int>(exact_end - exact),
              exact);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  // The engine's numbers are the same with every C++ library; its distributions are not, so the
  // numbers are mapped here.
  std::mt19937_64 random(20261224);
  auto any_bits = [&] { return random(); };
  // Exact powers of ten only, so that both builds compute the same doubles (a pow() of the C
  // library may round otherwise).
  const double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  auto decade = [&] { return static_cast<int>(random() % 45) - 22; };
  auto six_digits = [&] { return static_cast<std::int64_t>(100000 + random() % 900000); };
  wfconv::RealRun run;
  for (long n = 0; n < count; ++n) {
    std::uint64_t bits = any_bits();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    print(value, &run);  // any double at all: NaNs, infinities and subnormals among them
    // Ties at the seventh digit, and their neighbours, in decades from 1e-17 to 1e+27.
    const int exponent = decade();
    const double six = static_cast<double>(six_digits()) + 0.5;
    const double tie = exponent >= 0 ? six * exact_powers[exponent] : six / exact_powers[-exponent];
    print(tie, &run);
    print(std::nextafter(tie, std::numeric_limits<double>::infinity()), &run);
    print(std::nextafter(tie, 0.0), &run);
    // Positions as the rows compute them.
    print((static_cast<double>(n) - 250.0) * 2.0e-6, &run);
  }
  return 0;
}
