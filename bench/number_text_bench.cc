// Nanoseconds per value for the number text of the CSV rows, beside snprintf.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "text/number_text.h"
#include "text/number_text_internal.h"

namespace {

// Positions as the rows compute them: (i - PT_OFF) * XINCR.
const std::vector<double>& positions() {
  // The lambda fills the table once, on the first call, which happens before the loop in
  // time_values, so filling is not timed.
  static const std::vector<double> values = [] {
    std::vector<double> made(1 << 16);
    for (std::size_t i = 0; i < made.size(); ++i) {
      // Runs from -8 at i = 0 to -7.73786 at i = 65535 in steps of 4e-6, less than one unit of the
      // sixth digit, so neighbours often share a text.
      made[i] = (static_cast<double>(i + 3000000) - 5000000.0) * 4.0e-6;
    }
    return made;
  }();
  return values;
}

// Voltages as the rows compute them: (s - YOFF) * YMULT + YZERO over the 256 sample values.
const std::vector<double>& voltages() {
  static const std::vector<double> values = [] {
    std::vector<double> made(256);
    // s - 128 gives the signed sample range, so the voltages go from -5.18 at s = 0 to 5.02 at s =
    // 255.
    for (int s = 0; s < 256; ++s) made[static_cast<std::size_t>(s)] = (s - 128 - 14.0) * 0.04 + 0.5;
    return made;
  }();
  return values;
}

// Times write(out, value) over values, whose size is a power of two.
template <typename Write>
void time_values(benchmark::State& state, const std::vector<double>& values, Write write) {
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    // The mask stands in for a modulo and needs the power-of-two size: with 256 values, k = 256
    // wraps to index 0. DoNotOptimize keeps the returned pointer and ClobberMemory keeps the
    // stores into out.
    benchmark::DoNotOptimize(write(out, values[k++ & (values.size() - 1)]));
    benchmark::ClobberMemory();
  }
}

char* with_snprintf(char* out, double value) {
  return out + std::snprintf(out, 64, "%g", value);
}

void BM_PositionText(benchmark::State& state) {
  time_values(state, positions(),
              [](char* out, double v) { return wfconv::write_real_text(out, v); });
}
void BM_PositionTextInARun(benchmark::State& state) {
  // One run object lives outside the timed loop, so whatever it holds carries over from one
  // position to the next.
  wfconv::RealRun run;
  time_values(state, positions(),
              [&run](char* out, double v) { return wfconv::write_real_text(out, v, &run); });
}
void BM_PositionTextExactRoute(benchmark::State& state) {
  time_values(state, positions(),
              [](char* out, double v) { return wfconv::write_real_text_exact(out, v); });
}
void BM_PositionSnprintf(benchmark::State& state) {
  time_values(state, positions(), with_snprintf);
}
void BM_VoltageText(benchmark::State& state) {
  time_values(state, voltages(),
              [](char* out, double v) { return wfconv::write_real_text(out, v); });
}
void BM_VoltageSnprintf(benchmark::State& state) {
  time_values(state, voltages(), with_snprintf);
}

BENCHMARK(BM_PositionText);
BENCHMARK(BM_PositionTextInARun);
BENCHMARK(BM_PositionTextExactRoute);
BENCHMARK(BM_PositionSnprintf);
BENCHMARK(BM_VoltageText);
BENCHMARK(BM_VoltageSnprintf);

void BM_IntegerText(benchmark::State& state) {
  char out[64];
  std::int64_t i = 1000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wfconv::write_integer_text(out, i++));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntegerText);

void BM_IntegerSnprintf(benchmark::State& state) {
  char out[64];
  // Starts at the same value as BM_IntegerText, so both format numbers of equal length; long
  // matches %ld.
  long i = 1000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%ld", i++));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntegerSnprintf);

}  // namespace

BENCHMARK_MAIN();
