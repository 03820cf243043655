// How long a conversion takes to end once it is asked to stop: from the moment another thread sets
// the stop (in the middle of a long record's rows), or the request first says stop (while the
// input is a FIFO that no writer has opened), to the moment the conversion has returned, its
// threads joined and its files closed. A new CSV each time, so that no earlier file's removal is
// timed.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/run_sequence.h"
#include "tools/record_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A stop request set by another thread once `after` rows are written, as a user's Cancel or
// Ctrl-C comes: the moment it is set is kept.
struct TimedStop {
  std::uint64_t after = 0;
  std::atomic<std::uint64_t> rows{0};
  std::atomic<bool> set{false};
  Clock::time_point set_at{};

  static bool requested(void* context) { return static_cast<TimedStop*>(context)->set.load(); }
  static void told(void* context, std::uint64_t done, std::uint64_t) {
    static_cast<TimedStop*>(context)->rows.store(done);
  }
};

const std::string& long_record() {
  static const std::string path = [] {
    const std::string made = "/tmp/wfconv_stop_bench.dat";
    wfconv::RecordValues values;
    values.nr_pt = 20000000;
    std::FILE* file = std::fopen(made.c_str(), "wb");
    const std::string bytes =
        wfconv::make_record(wfconv::make_header_text(values), std::string(20000000, '\x11'));
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return made;
  }();
  return path;
}

// Stops a conversion of 20 million samples after `after` rows, on the cores the plan chooses.
void StopInTheRows(benchmark::State& state) {
  const std::string csv = "/tmp/wfconv_stop_bench.csv";
  for (auto _ : state) {
    ::unlink(csv.c_str());
    TimedStop stop;
    stop.after = static_cast<std::uint64_t>(state.range(0));
    wfconv::RunControl control;
    control.stop = {&TimedStop::requested, &stop};
    control.progress = {&TimedStop::told, &stop};
    wfconv::RunOptions options;
    options.input_name = long_record().c_str();
    options.output_name = csv.c_str();
    std::thread user([&stop] {
      while (stop.rows.load() < stop.after) std::this_thread::yield();
      stop.set_at = Clock::now();
      stop.set.store(true);
    });
    const wfconv::Outcome outcome = wfconv::run_conversion(options, nullptr, {}, control);
    const auto ended = Clock::now();
    user.join();
    if (outcome.kind != wfconv::OutcomeKind::STOPPED) state.SkipWithError("not stopped");
    state.SetIterationTime(std::chrono::duration<double>(ended - stop.set_at).count());
  }
  ::unlink(csv.c_str());
}
// A fixed count of runs: each takes far longer than the time it reports.
BENCHMARK(StopInTheRows)
    ->Arg(0)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// Stops a conversion whose input is a FIFO that no writer opens: the stop is set by another
// thread 20 ms after the conversion began waiting.
void StopWhileTheInputWaits(benchmark::State& state) {
  const std::string fifo = "/tmp/wfconv_stop_bench.fifo";
  const std::string csv = "/tmp/wfconv_stop_bench_fifo.csv";
  ::unlink(fifo.c_str());
  ::mkfifo(fifo.c_str(), 0600);
  for (auto _ : state) {
    ::unlink(csv.c_str());
    TimedStop stop;
    wfconv::RunControl control;
    control.stop = {&TimedStop::requested, &stop};
    wfconv::RunOptions options;
    options.input_name = fifo.c_str();
    options.output_name = csv.c_str();
    std::thread user([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.set_at = Clock::now();
      stop.set.store(true);
    });
    wfconv::run_conversion(options, nullptr, {}, control);
    const auto ended = Clock::now();
    user.join();
    state.SetIterationTime(std::chrono::duration<double>(ended - stop.set_at).count());
  }
  ::unlink(fifo.c_str());
  ::unlink(csv.c_str());
}
BENCHMARK(StopWhileTheInputWaits)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
