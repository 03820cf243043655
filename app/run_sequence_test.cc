// The whole run in-process, for what a caller sees beyond the console and the CSV: descriptors
// released on every path, the new file's mode, and how the run meets the system's partial and
// interrupted reads and writes and a failing close.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/run_sequence.h"
#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::read_file;
using testing::ScratchFolder;

const std::string& WRITE_OUTPUT = testing::text::WRITE_OUTPUT;
const std::string& LONG_RUN = testing::text::LONG_RUN;

struct RunResult {
  int status = -1;
  std::string console;  // after the banner
  std::string csv;
};

RunResult run(const std::vector<std::string>& arguments, const std::string& csv_path,
              const RunSeams& calls = {}) {
  std::vector<const char*> argv = {"wfconv"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  RunResult result;
  std::string console = capture_console([&](std::FILE* out) {
    result.status = run_wfconv(static_cast<int>(argv.size()), argv.data(), out, calls);
  });
  std::string::size_type banner_end = console.find("\n\n", 1);
  result.console = console.substr(banner_end + 2);
  result.csv = read_file(csv_path);
  return result;
}

std::string example_record(long count) {
  RecordValues values;
  values.nr_pt = count;
  values.pt_off = 100;
  return make_record(make_header_text(values), sine_burst_samples(count));
}

// The descriptors (POSIX) or handles (Windows) this process holds.
long open_files() {
#ifdef _WIN32
  DWORD handles = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? static_cast<long>(handles) : -1;
#else
  long count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (::readdir(folder) != nullptr) ++count;
  ::closedir(folder);
  return count;
#endif
}

TEST(RunSequence, ReleasesEveryFileOnEveryPath) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(in, example_record(3000));
  testing::write_file(scratch.path("short.dat"), std::string(100, ' '));
  testing::write_file(scratch.path("foreign.dat"), std::string(600, ' '));
  testing::write_file(scratch.path("no_block.dat"),
                      "XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT 4;" + std::string(600, ' '));
  std::string truncated = example_record(3000);
  testing::write_file(scratch.path("truncated.dat"), truncated.substr(0, truncated.size() - 10));
  testing::FaultSink full_disk;
  full_disk.fail_from = 1;
  RunSeams write_fails;
  write_fails.csv = full_disk.sink();
  testing::FaultSink failing_close;
  failing_close.close_fails = true;
  RunSeams close_fails;
  close_fails.csv = failing_close.sink();
  struct Case {
    const char* outcome;
    std::vector<std::string> arguments;
    RunSeams calls;
    int status;
  };
  const Case cases[] = {
      {"success", {in, out}, {}, 1},
      {"success, raw", {"-u", in, out}, {}, 1},
      {"argument list", {in}, {}, 0},
      {"missing input", {scratch.path("missing.dat"), out}, {}, 0},
      {"output is the input", {in, in}, {}, 0},
      {"output cannot be created", {in, scratch.path("missing/out.csv")}, {}, 0},
      {"short header", {scratch.path("short.dat"), out}, {}, 0},
      {"not the format", {scratch.path("foreign.dat"), out}, {}, 0},
      {"no sample block", {scratch.path("no_block.dat"), out}, {}, 0},
      {"short sample block", {scratch.path("truncated.dat"), out}, {}, 0},
      {"write fails", {in, out}, write_fails, 0},
      {"close fails", {in, out}, close_fails, 0},
      {"close fails after an early failure", {scratch.path("short.dat"), out}, close_fails, 0},
  };
  run({in, out}, out);  // whatever the first run sets up once is not counted
  if (open_files() <= 0) GTEST_SKIP() << "this system does not count a process's open files";
  for (const Case& c : cases) {
    long before = open_files();
    EXPECT_EQ(run(c.arguments, out, c.calls).status, c.status) << c.outcome;
    EXPECT_EQ(open_files(), before) << c.outcome;
  }
}

TEST(RunSequence, ACsvIsCreatedWithTheModeTheUmaskLeaves) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no file modes on Windows";
#ifndef _WIN32
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  testing::write_file(in, example_record(10));
  const std::pair<mode_t, mode_t> cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
  for (const auto& [mask, mode] : cases) {
    std::string out = scratch.path("out" + std::to_string(mask) + ".csv");
    mode_t previous = ::umask(mask);
    int status = run({in, out}, out).status;
    ::umask(previous);
    EXPECT_EQ(status, 1);
    struct stat created {};
    ASSERT_EQ(::stat(out.c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0777, mode) << std::oct << mask;
  }
#endif
}

RunSeams with_faults(testing::FaultSink* faults) {
  RunSeams seams;
  seams.csv = faults->sink();
  return seams;
}

TEST(RunSequence, MeetsPartialAndFailedWritesAsTheSystemGivesThem) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(in, example_record(100000));  // several blocks of rows
  testing::FaultSink plain;
  const RunResult whole = run({in, out}, out, with_faults(&plain));
  ASSERT_EQ(whole.status, 1);
  const std::vector<std::size_t> blocks = plain.sizes();  // one request a block
  ASSERT_GE(blocks.size(), 3u);
  const std::string& notice = LONG_RUN;

  testing::FaultSink interrupted_once;
  interrupted_once.interrupted_at = 2;
  testing::FaultSink nothing_written;
  nothing_written.writes_nothing = true;
  testing::FaultSink short_then_failing;
  short_then_failing.short_at = 2;
  short_then_failing.short_size = 1000;
  short_then_failing.fail_at = 3;
  struct Case {
    const char* name;
    testing::FaultSink faults;
    int status;
    std::string console;
    std::size_t csv_size;
  };
  const Case cases[] = {
      // Interrupted before anything went out: the same request again, and the CSV is whole.
      {"interrupted once", interrupted_once, 1, notice, whole.csv.size()},
      // Nothing written is a failure, not a request to repeat forever.
      {"nothing written", nothing_written, 0, notice + WRITE_OUTPUT, 0},
      // The first block, then 1000 bytes of the second; what failed is sent once more at the
      // close, so the file ends where the rows stopped, never with a gap.
      {"short, then failing", short_then_failing, 0, notice + WRITE_OUTPUT, blocks[0] + blocks[1]},
  };
  for (const Case& c : cases) {
    // No signal interrupts a Windows write: there a failure is a failure.
    if (testing::ON_WINDOWS && c.faults.interrupted_at > 0) continue;
    for (int threads : {0, 3}) {
      testing::FaultSink script = c.faults;
      RunSeams seams = with_faults(&script);
      seams.rows.threads = threads;
      RunResult result = run({in, out}, out, seams);
      const std::string what = std::string(c.name) + ", threads " + std::to_string(threads);
      EXPECT_EQ(result.status, c.status) << what;
      EXPECT_EQ(result.console, c.console) << what;
      EXPECT_EQ(whole.csv.compare(0, result.csv.size(), result.csv), 0) << what << ": no prefix";
      EXPECT_EQ(result.csv.size(), c.csv_size) << what;
      if (c.faults.writes_nothing) {
        EXPECT_LT(script.requests.size(), 10u) << what << ": asked again and again";
      }
    }
  }
}

TEST(RunSequence, AWriteFailureComesBeforeAShortInputAfterIt) {
  // The rows of several blocks, and a sample block that ends inside the rows after the first
  // blocks: a run that stops at the failed write never reaches the end of the input, and one
  // that read ahead on other threads reports the same.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  std::string record = example_record(100000);
  testing::write_file(in, record.substr(0, record.size() - 100000 + 3 * OUTPUT_BUFFER_SIZE / 20));
  testing::FaultSink plain;
  const RunResult whole = run({in, out}, out, with_faults(&plain));
  ASSERT_EQ(whole.console, LONG_RUN + testing::text::READ_DATA);
  ASSERT_GE(plain.requests.size(), 3u);
  for (int threads : {0, 2, 4}) {
    for (int n : {1, 2}) {
      testing::FaultSink faults;
      faults.fail_at = n;
      RunSeams seams = with_faults(&faults);
      seams.rows.threads = threads;
      seams.rows.buffer_size = OUTPUT_BUFFER_SIZE;
      RunResult result = run({in, out}, out, seams);
      const std::string what = std::to_string(n) + ", threads " + std::to_string(threads);
      EXPECT_EQ(result.status, 0) << what;
      EXPECT_EQ(result.console, LONG_RUN + WRITE_OUTPUT) << what;
      // The blocks before the failed one, then that one once more at the close; nothing after.
      std::size_t expected = 0;
      for (int k = 0; k < n; ++k) expected += plain.requests[static_cast<std::size_t>(k)].size;
      EXPECT_EQ(result.csv.size(), expected) << what;
      EXPECT_EQ(whole.csv.compare(0, result.csv.size(), result.csv), 0) << what << ": no prefix";
    }
  }
}

TEST(RunSequence, ChoicesGivenWholeTakeAnyNameAsAName) {
  // The web page's way in: a record named "-u" is the input, not the option.
  ScratchFolder scratch;
  const std::string in = scratch.path("-u");
  const std::string out = scratch.path("-u.csv");
  testing::write_file(in, example_record(10));
  const RunResult reference = run({in, out}, out);
  ASSERT_EQ(reference.status, 1);
  for (bool unscaled : {false, true}) {
    RunOptions options;
    options.unscaled = unscaled;
    options.input_name = in.c_str();
    options.output_name = out.c_str();
    int status = -1;
    const std::string console = capture_console(
        [&](std::FILE* text) { status = exit_status(run_wfconv_with(options, text)); });
    EXPECT_EQ(status, 1) << unscaled;
    EXPECT_EQ(console.find("\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"), 0u);
    EXPECT_EQ(read_file(out).substr(0, 2), unscaled ? "0," : "-0") << unscaled;
  }
}

TEST(RunSequence, AFailingCloseOfTheCsvIsReported) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(in, example_record(10));
  testing::FaultSink failing_close;
  failing_close.close_fails = true;
  RunResult result = run({"-u", in, out}, out, with_faults(&failing_close));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console.substr(result.console.size() - WRITE_OUTPUT.size()), WRITE_OUTPUT);
  EXPECT_EQ(result.console.find(testing::text::ERROR_START),
            result.console.size() - WRITE_OUTPUT.size());
  EXPECT_EQ(std::count(result.csv.begin(), result.csv.end(), '\n'), 10);  // the rows went out
}

// Starts the first `allowed` threads asked for and refuses the rest, as a process limit does;
// counts what was asked and started. The starter's context is its LimitedThreads.
struct LimitedThreads {
  int allowed = 0;
  int asked = 0;
  int started = 0;

  ThreadStarter starter() {
    ThreadStarter limited;
    limited.start = &start_within;
    limited.context = this;
    return limited;
  }
  static bool start_within(void* context, ThreadBody body, void* body_context,
                           SystemThread* thread) {
    LimitedThreads& limits = *static_cast<LimitedThreads*>(context);
    ++limits.asked;
    if (limits.started >= limits.allowed) return false;
    if (!start_system_thread(body, body_context, thread)) return false;
    ++limits.started;
    return true;
  }
};

TEST(RunSequence, ThreadsThatCannotStartChangeNothing) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(in, example_record(100000));  // several blocks of rows
  testing::FaultSink plain;
  RunSeams one_thread = with_faults(&plain);
  one_thread.rows.threads = 0;
  const RunResult reference = run({in, out}, out, one_thread);
  ASSERT_EQ(reference.status, 1);
  // None asked for; one, two or four, each with fewer threads than asked for or as many; and a
  // count beyond the most, which takes the most.
  struct Case {
    int threads;
    int allowed;
    int started;
  };
  const Case cases[] = {{0, 5, 0}, {4, 0, 0}, {4, 1, 1}, {4, 2, 2},
                        {4, 4, 4}, {4, 5, 4}, {9, 9, 4}, {1, 5, 1}};
  for (const Case& c : cases) {
    LimitedThreads counted;
    counted.allowed = c.allowed;
    testing::FaultSink script;
    RunSeams seams = with_faults(&script);
    seams.rows.starter = counted.starter();
    seams.rows.threads = c.threads;
    const RunResult result = run({in, out}, out, seams);
    const std::string what =
        std::to_string(c.threads) + " threads, " + std::to_string(c.allowed) + " allowed";
    EXPECT_EQ(counted.started, c.started) << what;
    const int wanted = c.threads < 4 ? c.threads : 4;
    EXPECT_EQ(counted.asked, c.allowed < wanted ? c.started + 1 : c.started)
        << what << ": a refused thread ends the asking";
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.console, reference.console) << what;
    EXPECT_TRUE(result.csv == reference.csv) << what;
    EXPECT_EQ(script.sizes(), plain.sizes()) << what;
  }
  // The free cores choose the threads: none or one (a busy machine, a batch of conversions, say)
  // leave the calling thread alone; two, two threads; three or more, three. The CSV is the same.
  struct Cores {
    unsigned (*free_cores)(void*);
    int started;
  };
  const Cores machines[] = {{[](void*) { return 0u; }, 0},
                            {[](void*) { return 1u; }, 0},
                            {[](void*) { return 2u; }, 2},
                            {[](void*) { return 3u; }, 3},
                            {[](void*) { return 15u; }, 3}};
  for (const Cores& machine : machines) {
    LimitedThreads counted;
    counted.allowed = 100;
    RunSeams seams;
    seams.rows.starter = counted.starter();
    seams.rows.free_cores = machine.free_cores;
    const RunResult result = run({in, out}, out, seams);
    EXPECT_TRUE(result.csv == reference.csv) << machine.free_cores(nullptr) << " free cores";
    EXPECT_EQ(counted.started, machine.started) << machine.free_cores(nullptr) << " free cores";
  }
}

#ifndef _WIN32

TEST(RunSequence, AnOutputNameSwappedDuringTheRunNeverEmptiesTheInput) {
  // The output's name is a link that another thread keeps pointing at the input and at an empty
  // file, so that it may denote either at any moment of the run: the input must stay whole.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string empty = scratch.path("empty.csv");
  const std::string out = scratch.path("out.csv");
  const std::string bytes = example_record(50);
  testing::write_file(in, bytes);
  testing::write_file(empty, "");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string next = scratch.path("next.csv");
    for (bool to_input = true; !stop; to_input = !to_input) {
      ::unlink(next.c_str());
      if (::symlink((to_input ? in : empty).c_str(), next.c_str()) != 0) break;
      ::rename(next.c_str(), out.c_str());  // atomic: out always names one of the two
    }
  });
  int refused = 0, converted = 0;
  for (int k = 0; k < 3000; ++k) {
    int status = run({"-u", in, out}, empty).status;
    (status == 1 ? converted : refused) += 1;
    ASSERT_EQ(testing::read_file(in), bytes) << "run " << k << " emptied the input";
  }
  stop = true;
  swapper.join();
  // Both names were met, or the race was never run.
  EXPECT_GT(refused, 0);
  EXPECT_GT(converted, 0);
  std::printf("%d runs converted, %d refused, the input whole after each\n", converted, refused);
}

// Replaces the output's name with another file at the moment the run has opened it, as a program
// racing the run might: by renaming a file over it, or by pointing the link it is at another file.
struct NameSwap {
  std::string output;
  std::string other;
  bool by_link = false;
};

void swap_output_name(void* context) {
  const auto* swap = static_cast<const NameSwap*>(context);
  if (swap->by_link) {
    const std::string next = swap->output + ".next";
    if (::symlink(swap->other.c_str(), next.c_str()) != 0) std::abort();
    if (::rename(next.c_str(), swap->output.c_str()) != 0) std::abort();
  } else if (::rename(swap->other.c_str(), swap->output.c_str()) != 0) {
    std::abort();
  }
}

TEST(RunSequence, ARecordWhoseNameIsSwappedOnceOpenedIsKeptWhole) {
  // The output names a record when the run opens it; before the run looks at what it holds, the
  // name comes to denote a CSV. What the run looks at, and would empty, is the record it opened.
  for (bool by_link : {false, true}) {
    ScratchFolder scratch;
    const std::string in = scratch.path("in.dat");
    const std::string record = scratch.path("record.dat");
    const std::string kept = scratch.path("kept.dat");  // a second name of the record's file
    const std::string other = scratch.path("other.csv");
    const std::string output = by_link ? scratch.path("link.csv") : record;
    const std::string bytes = example_record(50);
    const std::string second = example_record(60);
    testing::write_file(in, bytes);
    testing::write_file(record, second);
    ASSERT_EQ(::link(record.c_str(), kept.c_str()), 0);
    testing::write_file(other, "0,14\r\n");
    if (by_link) {
      ASSERT_EQ(::symlink(record.c_str(), output.c_str()), 0);
    }
    NameSwap swap{output, other, by_link};
    RunSeams seams;
    seams.output_opened = {&swap_output_name, &swap};
    RunResult result = run({in, output}, output, seams);
    EXPECT_EQ(result.status, 0) << (by_link ? "link" : "rename");
    EXPECT_EQ(result.console, testing::text::output_name_error(output));
    EXPECT_EQ(read_file(kept), second) << (by_link ? "link" : "rename") << ": the record emptied";
    EXPECT_EQ(read_file(output), "0,14\r\n") << "the file the name came to denote was written";
  }
}

volatile sig_atomic_t alarms = 0;
void count_alarm(int) {
  alarms = alarms + 1;
}

// Converts the bytes arriving through a pipe in pieces, with a pause before each, while a timer
// keeps interrupting the blocked reads with a signal whose handler does not restart them.
RunResult convert_from_pipe(const std::string& bytes, const std::vector<std::size_t>& pieces,
                            const std::string& out, bool interrupt) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  std::thread feeder([&] {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the signal is for the reading thread
    std::size_t done = 0;
    for (std::size_t k = 0; done < bytes.size(); ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::size_t piece = k < pieces.size() ? pieces[k] : bytes.size() - done;
      if (piece > bytes.size() - done) piece = bytes.size() - done;
      for (std::size_t put = 0; put < piece;) {
        ssize_t n = ::write(ends[1], bytes.data() + done + put, piece - put);
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
      }
      done += piece;
    }
    ::close(ends[1]);
  });
  struct sigaction previous {};
  itimerval every_5ms{{0, 5000}, {0, 5000}};
  if (interrupt) {
    struct sigaction on_alarm {};
    on_alarm.sa_handler = &count_alarm;
    on_alarm.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
    sigemptyset(&on_alarm.sa_mask);
    sigaction(SIGALRM, &on_alarm, &previous);
    setitimer(ITIMER_REAL, &every_5ms, nullptr);
  }
  RunResult result = run({"-u", "/dev/fd/" + std::to_string(ends[0]), out}, out);
  if (interrupt) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
  }
  feeder.join();
  ::close(ends[0]);
  return result;
}

// The same record converted from its file and through a pipe fed in pieces; both must agree.
void expect_pipe_converts_like_the_file(const std::vector<std::size_t>& pieces, bool interrupt) {
  ScratchFolder scratch;
  const std::string bytes = example_record(3000);
  testing::write_file(scratch.path("in.dat"), bytes);
  const RunResult from_file =
      run({"-u", scratch.path("in.dat"), scratch.path("file.csv")}, scratch.path("file.csv"));
  ASSERT_EQ(from_file.status, 1);
  RunResult from_pipe = convert_from_pipe(bytes, pieces, scratch.path("pipe.csv"), interrupt);
  EXPECT_EQ(from_pipe.status, 1);
  EXPECT_EQ(from_pipe.console, from_file.console);
  EXPECT_EQ(from_pipe.csv, from_file.csv);
}

TEST(RunSequence, APipeWhoseHeaderArrivesInPiecesConvertsLikeTheFile) {
  // The header block in four pieces, the last one reaching past it.
  expect_pipe_converts_like_the_file({1, 200, 300, 100}, false);
}

TEST(RunSequence, ReadsInterruptedByASignalAreRetried) {
  alarms = 0;
  expect_pipe_converts_like_the_file({100, 500, 1000}, true);
  EXPECT_GT(alarms, 5);  // the reads waited through many signals
}

#endif

// A CSV sink that, at the first write of a conversion, has a second conversion into the same
// output run to its end on another thread, and keeps its outcome.
struct SecondWriter {
  RunOptions options;
  Outcome outcome;
  bool ran = false;

  static std::ptrdiff_t write(void* context, FileHandle file, const void* data, std::size_t size) {
    auto* self = static_cast<SecondWriter*>(context);
    if (!self->ran) {
      self->ran = true;
      std::thread second([self] { self->outcome = run_conversion(self->options, nullptr, {}); });
      second.join();
    }
    return write_to_file(file, data, size);
  }
};

TEST(RunSequence, ACsvThatAnotherConversionWritesIsRefused) {
  // Two conversions into one output at once would mix their rows: the second is refused, in use,
  // and the first's CSV is whole. A FIFO or a device takes any number of writers.
  ScratchFolder scratch;
  const std::string first = scratch.path("first.dat");
  const std::string second = scratch.path("second.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(first, example_record(1000));
  testing::write_file(second, example_record(10));
  const RunResult reference =
      run({first, scratch.path("reference.csv")}, scratch.path("reference.csv"));
  ASSERT_EQ(reference.status, 1);
  std::vector<std::string> outputs = {out};
#ifndef _WIN32
  outputs.push_back("/dev/null");
#endif
  for (const std::string& output : outputs) {
    SecondWriter writer;
    writer.options.input_name = second.c_str();
    writer.options.output_name = output.c_str();
    RunSeams seams;
    seams.csv.write = &SecondWriter::write;
    seams.csv.context = &writer;
    RunOptions options;
    options.input_name = first.c_str();
    options.output_name = output.c_str();
    const Outcome outcome = run_conversion(options, nullptr, seams);
    EXPECT_EQ(outcome.kind, OutcomeKind::CONVERTED) << output;
    ASSERT_TRUE(writer.ran) << output;
    if (output == out) {
      EXPECT_EQ(writer.outcome.kind, OutcomeKind::OUTPUT_REFUSED);
      EXPECT_EQ(writer.outcome.refusal, OutputRefusal::IN_USE);
      EXPECT_EQ(read_file(out), reference.csv);
    } else {
      EXPECT_EQ(writer.outcome.kind, OutcomeKind::CONVERTED) << output;
    }
  }
  // Once the first has closed the CSV, the next conversion writes it.
  RunOptions after;
  after.input_name = second.c_str();
  after.output_name = out.c_str();
  EXPECT_EQ(run_conversion(after, nullptr, {}).kind, OutcomeKind::CONVERTED);
}

// A stop request that says stop from its `stop_at`-th question on (0: never), counting them.
struct CountedStop {
  int stop_at = 0;
  int asked = 0;
  static bool requested(void* context) {
    auto* self = static_cast<CountedStop*>(context);
    return ++self->asked >= self->stop_at && self->stop_at > 0;
  }
  RunControl control() {
    RunControl made;
    made.stop = {&CountedStop::requested, this};
    return made;
  }
};

TEST(RunControl, AStopEndsTheRunWithTheRowsWrittenSoFar) {
  // Stopped before anything, or after a few questions: the outcome says stopped, the CSV holds
  // exactly the rows the outcome counts, complete, and every file is closed.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  testing::write_file(in, example_record(400000));
  const RunResult reference = run({in, scratch.path("ref.csv")}, scratch.path("ref.csv"));
  ASSERT_EQ(reference.status, 1);
  for (int threads : {0, 4}) {
    for (int stop_at : {1, 2, 5, 12}) {
      const long files_before = open_files();
      CountedStop stop;
      stop.stop_at = stop_at;
      RunOptions options;
      options.input_name = in.c_str();
      options.output_name = out.c_str();
      RunSeams seams;
      seams.rows.threads = threads;
      seams.rows.buffer_size = 16 * 1024;
      const Outcome outcome = run_conversion(options, nullptr, seams, stop.control());
      const std::string what =
          std::to_string(threads) + " threads, stop at " + std::to_string(stop_at);
      EXPECT_EQ(outcome.kind, OutcomeKind::STOPPED) << what;
      EXPECT_EQ(outcome.message, nullptr) << what;
      EXPECT_EQ(exit_status(outcome), 0) << what;
      EXPECT_EQ(stop.asked, stop_at) << what << ": asked once more after it said stop";
      EXPECT_EQ(open_files(), files_before) << what;
      const std::string csv = read_file(out);
      std::size_t rows = 0;
      for (char byte : csv) rows += byte == '\n';
      EXPECT_EQ(rows, outcome.rows_written) << what;
      EXPECT_LT(outcome.rows_written, 400000u) << what;
      EXPECT_EQ(reference.csv.compare(0, csv.size(), csv), 0) << what << ": the CSV's start";
    }
  }
  // Never stopped: converted, the request asked all along.
  CountedStop never;
  RunOptions options;
  options.input_name = in.c_str();
  options.output_name = out.c_str();
  EXPECT_EQ(run_conversion(options, nullptr, {}, never.control()).kind, OutcomeKind::CONVERTED);
  EXPECT_GT(never.asked, 10);
  EXPECT_EQ(read_file(out), reference.csv);
}

#ifndef _WIN32
TEST(RunControl, AStopEndsTheWaitForAFifoWithNoWriter) {
  // A FIFO whose writer never comes: the run asks the request while it waits, and stops when
  // told to, instead of waiting for ever.
  ScratchFolder scratch;
  const std::string fifo = scratch.path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CountedStop stop;
  stop.stop_at = 3;
  RunOptions options;
  options.input_name = fifo.c_str();
  const std::string out = scratch.path("out.csv");
  options.output_name = out.c_str();
  const Outcome outcome = run_conversion(options, nullptr, {}, stop.control());
  EXPECT_EQ(outcome.kind, OutcomeKind::STOPPED);
  EXPECT_EQ(stop.asked, 3);
  EXPECT_EQ(read_file(out), "");
}
#endif

// The counts progress tells, in order.
struct ProgressLog {
  std::vector<std::uint64_t> done;
  std::uint64_t expected = 0;
  static void told(void* context, std::uint64_t rows_done, std::uint64_t rows_expected) {
    auto* self = static_cast<ProgressLog*>(context);
    self->done.push_back(rows_done);
    self->expected = rows_expected;
  }
};

TEST(RunControl, ProgressRisesAndEndsAtTheRowsWritten) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string cut = scratch.path("cut.dat");
  const std::string out = scratch.path("out.csv");
  const std::string whole = example_record(300001);
  testing::write_file(in, whole);
  testing::write_file(cut, whole.substr(0, whole.size() - 100000));
  for (const std::string& record : {in, cut}) {
    for (int threads : {0, 1, 4}) {
      ProgressLog log;
      RunControl control;
      control.progress = {&ProgressLog::told, &log};
      RunOptions options;
      options.input_name = record.c_str();
      options.output_name = out.c_str();
      RunSeams seams;
      seams.rows.threads = threads;
      seams.rows.buffer_size = 16 * 1024;
      const Outcome outcome = run_conversion(options, nullptr, seams, control);
      const std::string what = record + ", " + std::to_string(threads) + " threads";
      ASSERT_GT(log.done.size(), 10u) << what;
      EXPECT_TRUE(std::is_sorted(log.done.begin(), log.done.end())) << what;
      EXPECT_EQ(log.done.back(), outcome.rows_written) << what;
      EXPECT_EQ(log.expected, 300001u) << what;
      EXPECT_EQ(outcome.rows_written, record == in ? 300001u : 200001u) << what;
    }
  }
}

#ifndef _WIN32
TEST(RunControl, AConversionChangesNothingOfItsProcess) {
  // Called as a library, a conversion into a pipe whose reader has gone is a failed write, even in
  // a process that leaves SIGPIPE at its default (which would end it); afterwards every signal's
  // disposition, the thread's mask and the pending signals are as they were, and the standard
  // descriptors untouched.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  testing::write_file(in, example_record(200000));
  struct sigaction default_pipe {};
  default_pipe.sa_handler = SIG_DFL;
  struct sigaction saved_pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &default_pipe, &saved_pipe), 0);
  for (int threads : {0, 4}) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader is gone before the first row
    const std::string out = "/dev/fd/" + std::to_string(ends[1]);
    struct sigaction before[65] = {};
    for (int number = 1; number < 65; ++number) ::sigaction(number, nullptr, &before[number]);
    sigset_t mask_before, pending_before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    ::sigpending(&pending_before);
    struct stat out_before {};
    ::fstat(1, &out_before);
    RunOptions options;
    options.input_name = in.c_str();
    options.output_name = out.c_str();
    RunSeams seams;
    seams.rows.threads = threads;
    const Outcome outcome = run_conversion(options, nullptr, seams);
    ::close(ends[1]);
    EXPECT_EQ(outcome.kind, OutcomeKind::WRITE_FAILED) << threads;
    EXPECT_EQ(outcome.os_error, EPIPE) << threads;
    for (int number = 1; number < 65; ++number) {
      struct sigaction after {};
      ::sigaction(number, nullptr, &after);
      EXPECT_EQ(after.sa_handler, before[number].sa_handler) << "signal " << number;
      EXPECT_EQ(after.sa_flags, before[number].sa_flags) << "signal " << number;
    }
    sigset_t mask_after, pending_after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    ::sigpending(&pending_after);
    for (int number = 1; number < 65; ++number) {
      EXPECT_EQ(sigismember(&mask_after, number), sigismember(&mask_before, number)) << number;
      EXPECT_EQ(sigismember(&pending_after, number), sigismember(&pending_before, number))
          << number;
    }
    struct stat out_after {};
    ::fstat(1, &out_after);
    EXPECT_EQ(out_after.st_ino, out_before.st_ino);
  }
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
}
#endif

// The message line of an outcome, as message_text gives it, with its line end.
std::string message_line(const Outcome& outcome) {
  std::string text(message_text(outcome, nullptr, 0), '\0');
  message_text(outcome, text.data(), text.size() + 1);
  return outcome.message == nullptr ? text : text + "\n";
}

// The system's numbers for a missing file and a missing folder.
#ifdef _WIN32
constexpr int NO_SUCH_FILE = ERROR_FILE_NOT_FOUND;
constexpr int NO_SUCH_FOLDER = ERROR_PATH_NOT_FOUND;
#else
constexpr int NO_SUCH_FILE = ENOENT;
constexpr int NO_SUCH_FOLDER = ENOENT;
#endif

// Every outcome of a conversion: its kind, the why of a refused output, the system's error and
// the file it concerns, the rows written, and the message line, which is the very line the
// command prints for it.
TEST(Outcomes, EveryConversionSaysWhatHappenedAndWhy) {
  ScratchFolder scratch;
  const std::string good = scratch.path("good.dat");
  const std::string record = scratch.path("record.dat");
  testing::write_file(good, example_record(10));
  testing::write_file(record, example_record(20));
  const std::string long_one = example_record(1000);
  testing::write_file(scratch.path("short.dat"), long_one.substr(0, long_one.size() - 400));
  testing::write_file(scratch.path("tiny.dat"), "XINCR 1;");
  testing::write_file(scratch.path("no_keyword.dat"), std::string(600, ' '));
  RecordValues values;
  values.nr_pt = 10;
  testing::write_file(scratch.path("no_block.dat"),
                      make_header_text(values) + std::string(600, ' '));
  const struct {
    const char* name;
    std::string in, out;
    OutcomeKind kind;
    OutputRefusal refusal;
    int os_error;
    OutcomeFile file;
    std::uint64_t rows;
  } cases[] = {
      {"converted", good, scratch.path("a.csv"), OutcomeKind::CONVERTED, OutputRefusal::NONE, 0,
       OutcomeFile::NONE, 10},
      {"no input", scratch.path("missing.dat"), scratch.path("b.csv"),
       OutcomeKind::INPUT_NOT_OPENED, OutputRefusal::NONE, NO_SUCH_FILE, OutcomeFile::INPUT, 0},
      {"no folder for the output", good, scratch.path("missing/c.csv"), OutcomeKind::OUTPUT_REFUSED,
       OutputRefusal::NOT_OPENED, NO_SUCH_FOLDER, OutcomeFile::OUTPUT, 0},
      {"the input as the output", good, good, OutcomeKind::OUTPUT_REFUSED,
       OutputRefusal::IS_THE_INPUT, 0, OutcomeFile::NONE, 0},
      {"a record as the output", good, record, OutcomeKind::OUTPUT_REFUSED,
       OutputRefusal::HOLDS_A_RECORD, 0, OutcomeFile::NONE, 0},
      {"a short header", scratch.path("tiny.dat"), scratch.path("d.csv"), OutcomeKind::NOT_A_RECORD,
       OutputRefusal::NONE, 0, OutcomeFile::NONE, 0},
      {"no keyword", scratch.path("no_keyword.dat"), scratch.path("e.csv"),
       OutcomeKind::NOT_A_RECORD, OutputRefusal::NONE, 0, OutcomeFile::NONE, 0},
      {"no sample block", scratch.path("no_block.dat"), scratch.path("f.csv"),
       OutcomeKind::NO_SAMPLE_BLOCK, OutputRefusal::NONE, 0, OutcomeFile::NONE, 0},
      {"a short record", scratch.path("short.dat"), scratch.path("g.csv"), OutcomeKind::SHORT_INPUT,
       OutputRefusal::NONE, 0, OutcomeFile::NONE, 600},
#ifndef _WIN32
      {"a folder as the input", scratch.folder, scratch.path("h.csv"), OutcomeKind::NOT_A_RECORD,
       OutputRefusal::NONE, EISDIR, OutcomeFile::INPUT, 0},
      {"a folder as the output", good, scratch.folder, OutcomeKind::OUTPUT_REFUSED,
       OutputRefusal::NOT_OPENED, EISDIR, OutcomeFile::OUTPUT, 0},
      {"a full disk", good, "/dev/full", OutcomeKind::WRITE_FAILED, OutputRefusal::NONE, ENOSPC,
       OutcomeFile::OUTPUT, 0},
#endif
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input_name = c.in.c_str();
    options.output_name = c.out.c_str();
    const Outcome outcome = run_conversion(options, nullptr, {});
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.refusal, c.refusal) << c.name;
    EXPECT_EQ(outcome.os_error, c.os_error) << c.name;
    EXPECT_EQ(outcome.os_error_file, c.file) << c.name;
    EXPECT_EQ(outcome.rows_written, c.rows) << c.name;
    EXPECT_EQ(exit_status(outcome), c.kind == OutcomeKind::CONVERTED ? 1 : 0) << c.name;
    // The command's console ends with the outcome's message line, printed alike.
    const RunResult command = run({c.in, c.out}, scratch.path("unread"));
    const std::string line = message_line(outcome);
    EXPECT_EQ(command.console.substr(command.console.size() - line.size()), line) << c.name;
    EXPECT_EQ(capture_console([&](std::FILE* out) { print_message(outcome, out); }), line)
        << c.name;
  }
}

// Each stage's message is of one kind; the message text is cut to fit, always NUL ended.
TEST(Outcomes, StageMessagesHaveTheirKindsAndTextsFitTheirRoom) {
  const std::pair<const char*, OutcomeKind> stages[] = {
      {nullptr, OutcomeKind::CONVERTED},
      {HEADER_READ_MESSAGE, OutcomeKind::NOT_A_RECORD},
      {NOT_XKW_MESSAGE, OutcomeKind::NOT_A_RECORD},
      {INPUT_READ_MESSAGE, OutcomeKind::NO_SAMPLE_BLOCK},
      {READ_DATA_MESSAGE, OutcomeKind::SHORT_INPUT},
      {WRITE_OUTPUT_MESSAGE, OutcomeKind::WRITE_FAILED},
      {ALLOCATION_MESSAGE, OutcomeKind::OUT_OF_MEMORY},
  };
  for (const auto& [message, kind] : stages) {
    EXPECT_EQ(stage_outcome(message).kind, kind) << (message ? message : "none");
    EXPECT_EQ(message_line(stage_outcome(message)), message ? message : "");
  }
  Outcome named;
  named.kind = OutcomeKind::INPUT_NOT_OPENED;
  named.message = OPEN_INPUT_MESSAGE_START;
  named.quoted_name = "a b.dat";
  const std::string whole = "*** Error - Unable to open file for input. file: \"a b.dat\".";
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{20}, whole.size(),
                           whole.size() + 1, whole.size() + 10}) {
    std::string room(size + 1, '#');
    EXPECT_EQ(message_text(named, room.data(), size), whole.size()) << size;
    if (size > 0) {
      const std::size_t kept = std::min(size - 1, whole.size());
      EXPECT_EQ(room.substr(0, kept + 1), whole.substr(0, kept) + '\0') << size;
    }
    EXPECT_EQ(room[size], '#') << size << ": nothing written past the room";
  }
}

#ifndef _WIN32
// The requests end on the grain where pages are written back (the scratch folder's file system),
// and are the blocks as they come on a file system kept in memory, where the carry's copying would
// cost what the grain gains.
TEST(RunSequence, RequestsEndOnTheGrainBeyondAFileSystemKeptInMemory) {
  ScratchFolder on_disk;
  ScratchFolder in_memory("/dev/shm");
  ASSERT_TRUE(testing::write_file(on_disk.path("in.dat"), example_record(3'000'000)));
  struct Case {
    const ScratchFolder* folder;
    bool on_the_grain;
  };
  for (const Case& c : {Case{&on_disk, true}, Case{&in_memory, false}}) {
    const std::string csv = c.folder->path("out.csv");
    ScopedFile probe(open_output_file(csv.c_str()));
    ASSERT_TRUE(probe.is_open()) << csv;
    if (file_kept_in_memory(probe.get()) == c.on_the_grain) {
      probe = ScopedFile();
      GTEST_SKIP() << c.folder->folder << " is not on the file system this case needs";
    }
    probe = ScopedFile();
    testing::FaultSink sink;
    RunSeams seams;
    seams.csv = sink.sink();
    const RunResult result = run({on_disk.path("in.dat"), csv}, csv, seams);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    const std::vector<std::size_t> sizes = sink.sizes();
    ASSERT_GT(sizes.size(), 2u);
    std::size_t on_grain = 0;
    for (std::size_t k = 0; k + 1 < sizes.size(); ++k) on_grain += sizes[k] % WRITE_GRAIN == 0;
    EXPECT_EQ(on_grain, c.on_the_grain ? sizes.size() - 1 : 0u) << c.folder->folder;
  }
}
#endif

}  // namespace
}  // namespace wfconv
