// Nanoseconds per value for the number text of the CSV rows, beside snprintf.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "csv/number_text.h"

namespace {

// Positions as the rows compute them: (i - PT_OFF) * XINCR.
std::vector<double> positions() {
  std::vector<double> values(1 << 16);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = (static_cast<double>(i + 3000000) - 5000000.0) * 4.0e-6;
  }
  return values;
}

// Voltages as the rows compute them: (s - YOFF) * YMULT + YZERO over the 256 sample values.
std::vector<double> voltages() {
  std::vector<double> values(256);
  for (int s = 0; s < 256; ++s) values[static_cast<std::size_t>(s)] = (s - 128 - 14.0) * 0.04 + 0.5;
  return values;
}

void BM_PositionText(benchmark::State& state) {
  std::vector<double> values = positions();
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wfconv::write_real_text(out, values[k++ & (values.size() - 1)]));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PositionText);

void BM_PositionTextInARun(benchmark::State& state) {
  std::vector<double> values = positions();
  char out[64];
  std::size_t k = 0;
  wfconv::RealRun run;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wfconv::write_real_text(out, values[k++ & (values.size() - 1)], &run));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PositionTextInARun);

void BM_PositionTextExactRoute(benchmark::State& state) {
  std::vector<double> values = positions();
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wfconv::write_real_text_exact(out, values[k++ & (values.size() - 1)]));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PositionTextExactRoute);

void BM_PositionSnprintf(benchmark::State& state) {
  std::vector<double> values = positions();
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::snprintf(out, sizeof out, "%g", values[k++ & (values.size() - 1)]));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PositionSnprintf);

void BM_VoltageText(benchmark::State& state) {
  std::vector<double> values = voltages();
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wfconv::write_real_text(out, values[k++ & 255]));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VoltageText);

void BM_VoltageSnprintf(benchmark::State& state) {
  std::vector<double> values = voltages();
  char out[64];
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%g", values[k++ & 255]));
    benchmark::ClobberMemory();
  }
}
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
  long i = 1000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%ld", i++));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IntegerSnprintf);

}  // namespace

BENCHMARK_MAIN();
