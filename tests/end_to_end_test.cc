// Runs the built wfconv on fixtures made here and checks standard output, standard error, the
// CSV bytes, which files exist afterwards and the exit status (1 means success).

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_text.h"
#include "tests/test_support.h"
#ifndef _WIN32
#include "tests/file_room.h"
#endif
#include "tests/wfconv_program.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::console_lines;
using testing::file_exists;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

using namespace testing::text;
const std::string& ARGUMENT_ERROR = ARGUMENT_LIST;

using Outcome = testing::ProgramOutcome;

using testing::run_wfconv;
using testing::wfconv_command;

const std::string HEADER_500 = testing::example_header_text(500);

std::string record(const std::string& header, const std::string& samples) {
  return make_record(header, samples);
}

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // "IN" and "OUT" stand for the scratch files
  std::string input;                   // written to IN unless empty
  int status;
  std::string console;  // after the banner
  bool csv_exists;
  std::string csv;
};

// The scale report for the values of header_4 below, or for the value lines given.
std::string report(
    const char* envelope, const char* count,
    const char* values = "XIncr:2e-006\nYMult:0.04\nPtoff:250\nYZero:0\nYOff :14\n") {
  return std::string(envelope) + "\n" + values + "Number of samples:" + count +
         "\n\nTo convert Y values to volts use the following formula:\n"
         "voltage = YZero + YMult * ( point - YOff )\n"
         "            The point should be treated as a signed integer.\n";
}

const std::string FOUR = "\x14\x80\xff\x7f";

std::vector<Case> cases() {
  const std::string header_4 = testing::example_header_text(4);
  const std::string envelope_3 = "Envelope;" + header_4.substr(0, header_4.size() - 2) + "3;";
  std::string rows_of_14;
  for (int i = 0; i < 1501; ++i) rows_of_14 += std::to_string(i) + ",14\r\n";
  const std::string beyond_integers =
      "XINCR 1E9223372036854775808;PT_OFF 0;YMULT 0.04;YOFF 14;YZERO -1E-9223372036854775809;"
      "NR_PT 2;";
  const std::string long_number =
      "XINCR 2.0E-6;PT_OFF 0000000000000000000000000000000000250;YMULT 0.04;YOFF 14;YZERO 0;"
      "NR_PT 4;";
  // The text is searched up to byte 510 inclusive: the count's digit stands there.
  std::string at_510 = header_4.substr(0, header_4.size() - 8);
  at_510 += std::string(510 - at_510.size() - 6, ' ') + "NR_PT 4";
  return {
      {"no arguments", {}, "", 0, ARGUMENT_ERROR, false, ""},
      {"one name", {"IN"}, record(header_4, FOUR), 0, ARGUMENT_ERROR, false, ""},
      {"option and one name", {"-u", "IN"}, record(header_4, FOUR), 0, ARGUMENT_ERROR, false, ""},
      {"scaled single",
       {"IN", "OUT"},
       record(header_4, FOUR),
       1,
       "",
       true,
       "-0.0005,0.24\r\n-0.000498,-5.68\r\n-0.000496,-0.6\r\n-0.000494,4.52\r\n"},
      {"raw single",
       {"-u", "IN", "OUT"},
       record(header_4, FOUR),
       1,
       report("Not Envelop", "4"),
       true,
       "0,20\r\n1,-128\r\n2,-1\r\n3,127\r\n"},
      {"upper-case option, extra names ignored",
       {"-U", "IN", "OUT", "more", "-u"},
       record(header_4, FOUR),
       1,
       report("Not Envelop", "4"),
       true,
       "0,20\r\n1,-128\r\n2,-1\r\n3,127\r\n"},
      {"raw envelope, odd count",
       {"-u", "IN", "OUT"},
       record(envelope_3, FOUR),
       1,
       report("Envelop", "3"),
       true,
       "0,20,-128\r\n2,-1,127\r\n"},
      {"scaled envelope",
       {"IN", "OUT"},
       record(envelope_3, FOUR),
       1,
       "",
       true,
       "-0.0005,0.24,-5.68\r\n-0.000496,-0.6,4.52\r\n"},
      {"missing input", {"IN", "OUT"}, "", 0, open_input_error("IN"), false, ""},
      {"short file", {"IN", "OUT"}, std::string(511, ' '), 0, HEADER_READ, true, ""},
      {"not the format",
       {"IN", "OUT"},
       record("XINCR 1;PT_OFF 1;YMULT 1;YOFF 1;NR_PT 1;", FOUR),
       0,
       NOT_XKW,
       true,
       ""},
      {"no sample block, raw",
       {"-u", "IN", "OUT"},
       HEADER_500 + std::string(600, ' '),
       0,
       report("Not Envelop", "500") + INPUT_READ,
       true,
       ""},
      {"short sample block",
       {"-u", "IN", "OUT"},
       record(header_4, "\x01\x02"),
       0,
       report("Not Envelop", "4") + READ_DATA,
       true,
       "0,1\r\n1,2\r\n"},
      {"long run notice before the report",
       {"-u", "IN", "OUT"},
       record(HEADER_500.substr(0, HEADER_500.size() - 4) + "1501;", std::string(1501, '\x0e')),
       1,
       LONG_RUN + report("Not Envelop", "1501"),
       true,
       rows_of_14},
      {"exponents beyond any integer type, raw",
       {"-u", "IN", "OUT"},
       record(beyond_integers, FOUR),
       1,
       report("Not Envelop", "2", "XIncr:inf\nYMult:0.04\nPtoff:0\nYZero:0\nYOff :14\n"),
       true,
       "0,20\r\n1,-128\r\n"},
      {"exponents beyond any integer type, scaled",
       {"IN", "OUT"},
       record(beyond_integers, FOUR),
       1,
       "",
       true,
       "nan,0.24\r\ninf,-5.68\r\n"},
      {"a number of more than 32 characters",
       {"-u", "IN", "OUT"},
       record(long_number, FOUR),
       1,
       report("Not Envelop", "4"),
       true,
       "0,20\r\n1,-128\r\n2,-1\r\n3,127\r\n"},
      {"a count beyond the 32-bit range",
       {"-u", "IN", "OUT"},
       record(header_4.substr(0, header_4.size() - 2) + "1E10;", FOUR),
       0,
       LONG_RUN + report("Not Envelop", "2147483647") + READ_DATA,
       true,
       "0,20\r\n1,-128\r\n2,-1\r\n3,127\r\n"},
      {"a value that ends at byte 510",
       {"IN", "OUT"},
       record(at_510, FOUR),
       1,
       "",
       true,
       "-0.0005,0.24\r\n-0.000498,-5.68\r\n-0.000496,-0.6\r\n-0.000494,4.52\r\n"},
      {"negative count",
       {"IN", "OUT"},
       record(HEADER_500.substr(0, HEADER_500.size() - 4) + "-9;", FOUR),
       1,
       "",
       true,
       ""},
  };
}

std::string substitute(const std::string& argument, const ScratchFolder& scratch) {
  if (argument == "IN") return scratch.path("IN");
  if (argument == "OUT") return scratch.path("OUT");
  return argument;
}

TEST(EndToEnd, ConvertsAndFailsAsDocumented) {
  for (Case c : cases()) {
    ScratchFolder scratch;
    if (!c.input.empty()) {
      ASSERT_TRUE(write_file(scratch.path("IN"), c.input));
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(substitute(argument, scratch));
    // Messages quote the names as given.
    std::string::size_type at = c.console.find("\"IN\"");
    if (at != std::string::npos) c.console.replace(at + 1, 2, scratch.path("IN"));

    Outcome run = run_wfconv(arguments);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, console_lines(BANNER + c.console)) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    bool exists = false;
    std::string csv = read_file(scratch.path("OUT"), &exists);
    EXPECT_EQ(exists, c.csv_exists) << c.name;
    EXPECT_EQ(csv, c.csv) << c.name;
  }
}

TEST(EndToEnd, AnOptionAfterTheInputCreatesAFileNamedAfterIt) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("a.dat"), record(HEADER_500, std::string(500, '\x0e'))));
  std::string in = scratch.path("a.dat");
  std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(scratch.folder));
  Outcome run = run_wfconv({in, "-u"});
  std::filesystem::current_path(start);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(file_exists(scratch.path("-u")));
  EXPECT_EQ(read_file(scratch.path("-u")).substr(0, 14), "-0.0005,0\r\n-0.");
}

TEST(EndToEnd, APipeConvertsLikeAFile) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no /dev/stdin on Windows";
  ScratchFolder scratch;
  const long count = 300000;  // far more than one read of the input
  RecordValues values;
  values.nr_pt = count;
  values.pt_off = 1000;
  std::string bytes = make_record(make_header_text(values), sine_burst_samples(count));
  ASSERT_TRUE(write_file(scratch.path("in.dat"), bytes));
  for (const char* option : {"", "-u"}) {
    std::vector<std::string> from_file = {scratch.path("in.dat"), scratch.path("file.csv")};
    std::vector<std::string> from_pipe = {"/dev/stdin", scratch.path("pipe.csv")};
    if (*option != 0) {
      from_file.insert(from_file.begin(), option);
      from_pipe.insert(from_pipe.begin(), option);
    }
    Outcome file_run = run_wfconv(from_file);
    Outcome pipe_run = run_wfconv(from_pipe, bytes);
    EXPECT_EQ(file_run.status, 1);
    EXPECT_EQ(pipe_run.status, 1);
    EXPECT_EQ(pipe_run.out, file_run.out);
    std::string csv = read_file(scratch.path("file.csv"));
    EXPECT_GT(csv.size(), 3000000u);
    EXPECT_EQ(read_file(scratch.path("pipe.csv")), csv);
  }
}

TEST(EndToEnd, AFullDiskFailsAtAnyRowCount) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no /dev/full on Windows";
  ScratchFolder scratch;
  for (long count : {0L, 3L, 5000L, 200000L}) {
    RecordValues values;
    values.nr_pt = count;
    ASSERT_TRUE(write_file(scratch.path("in.dat"),
                           make_record(make_header_text(values), sine_burst_samples(count))));
    Outcome run = run_wfconv({scratch.path("in.dat"), "/dev/full"});
    std::string notice = count > 1500 ? LONG_RUN : "";
    // No rows means no bytes to lose: that run succeeds.
    EXPECT_EQ(run.status, count == 0 ? 1 : 0) << count;
    EXPECT_EQ(run.out, BANNER + notice + (count == 0 ? "" : WRITE_OUTPUT)) << count;
  }
}

#ifndef _WIN32

// Runs script in bash with the wfconv command as its arguments ("$@").
Outcome run_in_shell(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> shell_arguments = {"-c", script, "bash"};
  for (const std::string& word : wfconv_command(arguments)) shell_arguments.push_back(word);
  return testing::run_program("bash", shell_arguments);
}

std::string long_record(long count) {
  RecordValues values;
  values.nr_pt = count;
  return make_record(make_header_text(values), sine_burst_samples(count));
}

#endif

TEST(EndToEnd, OneCoreOrManyMeetAFullDiskAndAShortRecordAlike) {
  // A record whose samples end early, written to a full disk: the message must not depend on the
  // cores the run may use (it said "read data points" on one and "writing output file" on eight).
  // Samples that end in the first block of rows are the failure, whatever that block's write
  // does; samples that end in a later block come after the failed write of the first.
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no /dev/full or taskset on Windows";
  if (testing::run_program("taskset", {"-c", "0", "true"}).status != 0) {
    GTEST_SKIP() << "no taskset here";
  }
  ScratchFolder scratch;
  std::string samples;
  for (int k = 0; k < 100000; ++k) samples += static_cast<char>(k % 200);
  const std::string full = record(testing::example_header_text(100000), samples);
  write_file(scratch.path("short.dat"), full.substr(0, 5512));
  write_file(scratch.path("long_short.dat"), full.substr(0, full.size() - 1000));
  const std::string all_cores = "0-" + std::to_string(usable_cores() - 1);
  for (const char* name : {"short.dat", "long_short.dat"}) {
    for (const char* option : {"-u", ""}) {
      std::vector<std::string> outcomes;
      for (const std::string& cores : {std::string("0"), std::string("0,1"), all_cores}) {
        std::vector<std::string> arguments = {"-c", cores};
        for (const std::string& word : wfconv_command({option, scratch.path(name), "/dev/full"})) {
          if (!word.empty()) arguments.push_back(word);
        }
        const testing::ProgramOutcome run = testing::run_program("taskset", arguments);
        EXPECT_EQ(run.status, 0) << name << " " << option << " on cores " << cores;
        outcomes.push_back(run.out);
      }
      EXPECT_EQ(outcomes[0], outcomes[1]) << name << " " << option;
      EXPECT_EQ(outcomes[0], outcomes[2]) << name << " " << option;
      const std::string& message =
          std::string(name) == "short.dat" ? testing::text::READ_DATA : testing::text::WRITE_OUTPUT;
      EXPECT_EQ(
          outcomes[0].substr(outcomes[0].size() - std::min(outcomes[0].size(), message.size())),
          message)
          << name << " " << option << ": " << outcomes[0];
      EXPECT_EQ(outcomes[0].find("*** Error"), outcomes[0].rfind("*** Error")) << "one message";
    }
  }
}

TEST(EndToEnd, AFileSizeLimitIsAFailedWrite) {
  // Under `ulimit -f` the write that passes the limit fails like a full disk: the writing-output
  // message and status 0, the CSV a prefix of the whole, not death by SIGXFSZ.
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no file-size limit on Windows";
#ifndef _WIN32
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string whole = scratch.path("whole.csv");
  const std::string cut = scratch.path("cut.csv");
  ASSERT_TRUE(write_file(in, long_record(100000)));
  ASSERT_EQ(run_wfconv({in, whole}).status, 1);
  ASSERT_GT(read_file(whole).size(), 1000000u);
  for (const char* option : {"", "-u"}) {
    if (*option != 0) {
      ASSERT_EQ(run_wfconv({option, in, whole}).status, 1);
    }
    std::vector<std::string> arguments;
    if (*option != 0) arguments.push_back(option);
    arguments.push_back(in);
    arguments.push_back(cut);
    Outcome run = run_in_shell("ulimit -f 200 && \"$@\"", arguments);  // 200 KiB
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out.substr(run.out.size() - WRITE_OUTPUT.size()), WRITE_OUTPUT) << option;
    const std::string prefix = read_file(cut);
    EXPECT_EQ(prefix.size(), 200u * 1024) << option << ": the CSV up to the limit";
    EXPECT_EQ(read_file(whole).compare(0, prefix.size(), prefix), 0) << option << ": no prefix";
  }
  // The CSV sent to standard output, redirected to a file: the same failure, not the signal.
  const std::string redirected = scratch.path("redirected.txt");
  Outcome to_stdout =
      run_in_shell("ulimit -f 200 && \"$@\" > '" + redirected + "'", {in, "/dev/stdout"});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(read_file(redirected).size(), 200u * 1024);
#endif
}

TEST(EndToEnd, AReaderThatGoesAwayIsAWriteFailureNotADeath) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no POSIX pipes or signals on Windows";
#ifndef _WIN32
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, long_record(200000)));  // 3 MB of CSV, far more than a pipe holds

  // The CSV and the console into one pipe whose reader quits: the run ends with its status.
  Outcome piped = run_in_shell(R"("$@" | head -c 100 > /dev/null; exit "${PIPESTATUS[0]}")",
                               {in, "/dev/stdout"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");

  // The CSV into a FIFO whose reader quits: the writing-output message, and status 0.
  const std::string fifo = scratch.path("fifo.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    int end = ::open(fifo.c_str(), O_RDONLY);
    char first[100];
    for (std::size_t got = 0; end >= 0 && got < sizeof first;) {
      ssize_t n = ::read(end, first + got, sizeof first - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(end);
  });
  Outcome into_fifo = run_wfconv({in, fifo});
  reader.join();
  EXPECT_EQ(into_fifo.status, 0);
  EXPECT_EQ(into_fifo.out, BANNER + LONG_RUN + WRITE_OUTPUT);

  // A console whose reader has gone changes nothing of a complete conversion: status 1.
  const std::string console_fifo = scratch.path("console");
  ASSERT_EQ(::mkfifo(console_fifo.c_str(), 0600), 0);
  std::thread console_reader([&] { ::close(::open(console_fifo.c_str(), O_RDONLY)); });
  Outcome unread =
      run_in_shell("exec \"$@\" > '" + console_fifo + "'", {"-u", in, scratch.path("out.csv")});
  console_reader.join();
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err, "");
  Outcome reference = run_wfconv({"-u", in, scratch.path("reference.csv")});
  ASSERT_EQ(reference.status, 1);
  EXPECT_EQ(read_file(scratch.path("out.csv")), read_file(scratch.path("reference.csv")));
#endif
}

TEST(EndToEnd, MessagesReachAPipeBeforeTheRunEnds) {
  // The input arrives through a pipe that stays open after the header: the banner and the scale
  // report must be readable from the console pipe while wfconv still waits, stalled before the
  // sample block's '#' (where only a console flushed line by line shows them), or after it,
  // before the samples.
  ScratchFolder scratch;
#ifdef _WIN32
  // The input is a named pipe of the test's, which wfconv opens by its name.
  const std::string pipe_name =
      "\\\\.\\pipe\\wfconv-messages-" + std::to_string(::GetCurrentProcessId());
#else
  const std::string pipe_name = "/dev/stdin";
#endif
  const std::vector<std::string> command =
      wfconv_command({"-u", pipe_name, scratch.path("out.csv")});
  // Padded so that the whole header block comes before the samples.
  const std::string bytes = make_record(HEADER_500, std::string(500, '\x0e'), 1100);
  const std::string expected = console_lines(BANNER + report("Not Envelop", "500"));
  for (const std::size_t header_part : {bytes.find('#'), bytes.size() - 500}) {
    SCOPED_TRACE(header_part == bytes.size() - 500 ? "stalled before the samples"
                                                   : "stalled before the '#'");
    const std::size_t rest_size = bytes.size() - header_part;
#ifdef _WIN32
    const std::u16string pipe_units = utf16_from_wtf8(pipe_name);
    HANDLE in_write = ::CreateNamedPipeW(std::wstring(pipe_units.begin(), pipe_units.end()).c_str(),
                                         PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                         65536, 0, nullptr);
    ASSERT_NE(in_write, INVALID_HANDLE_VALUE);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write;
    ASSERT_TRUE(::CreatePipe(&out_read, &out_write, &inherited, 0));
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    std::wstring line;
    for (const std::string& word : command) {
      std::u16string units = utf16_from_wtf8(word);
      line += (line.empty() ? L"\"" : L" \"") + std::wstring(units.begin(), units.end()) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process));
    ::CloseHandle(out_write);
    if (!::ConnectNamedPipe(in_write, nullptr)) {
      ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
    DWORD put = 0;
    ASSERT_TRUE(
        ::WriteFile(in_write, bytes.data(), static_cast<DWORD>(header_part), &put, nullptr));
    std::string seen;
    for (int waited = 0; seen.size() < expected.size() && waited < 3000; ++waited) {
      DWORD ready = 0;
      if (!::PeekNamedPipe(out_read, nullptr, 0, nullptr, &ready, nullptr)) break;
      if (ready == 0) {
        ::Sleep(10);  // a generous bound of 30 s, so that a held console fails instead of hanging
        continue;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!::ReadFile(out_read, chunk, ready < sizeof chunk ? ready : sizeof chunk, &got, nullptr))
        break;
      seen.append(chunk, got);
    }
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(::WriteFile(in_write, bytes.data() + header_part, static_cast<DWORD>(rest_size),
                            &put, nullptr));
    ::CloseHandle(in_write);
    char rest[4096];
    DWORD got = 0;
    while (::ReadFile(out_read, rest, sizeof rest, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(out_read);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    EXPECT_EQ(code, 1u);
#else
    int input[2], console[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(console), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(input[0], 0);
      ::dup2(console[1], 1);
      for (int end : {input[0], input[1], console[0], console[1]}) ::close(end);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(console[1]);
    ASSERT_EQ(::write(input[1], bytes.data(), header_part), static_cast<ssize_t>(header_part));
    std::string seen;
    while (seen.size() < expected.size()) {
      pollfd ready{console[0], POLLIN, 0};
      // A generous bound, so that a console held in a buffer fails the test instead of hanging it.
      if (::poll(&ready, 1, 30000) <= 0) break;
      char chunk[4096];
      ssize_t got = ::read(console[0], chunk, sizeof chunk);
      if (got <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(::write(input[1], bytes.data() + header_part, rest_size),
              static_cast<ssize_t>(rest_size));
    ::close(input[1]);
    char rest[4096];
    while (::read(console[0], rest, sizeof rest) > 0) {
    }
    ::close(console[0]);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1);
#endif
  }
}

// Backslashes for slashes: the spelling a Windows user types.
std::string with_backslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(EndToEnd, RefusesAnOutputThatIsTheInput) {
  ScratchFolder scratch;
  // Padded so that the whole header block comes before the samples.
  const std::string bytes = make_record(HEADER_500, std::string(500, '\x0e'), 1100);
  std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, bytes));
  std::filesystem::create_hard_link(std::filesystem::u8path(in),
                                    std::filesystem::u8path(scratch.path("hard.dat")));
  std::filesystem::create_directory(std::filesystem::u8path(scratch.path("sub")));
  std::vector<std::string> outputs = {in, scratch.path("hard.dat"), scratch.path("sub/../in.dat")};
  if (testing::ON_WINDOWS) {
    outputs.push_back(scratch.path("IN.DAT"));
    outputs.push_back(scratch.path("In.Dat"));
    outputs.push_back(with_backslashes(scratch.path("sub/../in.dat")));
    outputs.push_back(scratch.path("sub\\..\\in.dat"));
  } else {
    std::filesystem::create_symlink(std::filesystem::u8path(in),
                                    std::filesystem::u8path(scratch.path("soft.dat")));
    outputs.push_back(scratch.path("soft.dat"));
  }
  for (const std::string& output : outputs) {
    Outcome run = run_wfconv({"-u", in, output});
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_EQ(run.out, console_lines(BANNER + output_name_error(output)));
    EXPECT_EQ(read_file(in), bytes) << output;
  }
}

TEST(EndToEnd, AnOutputThatHoldsARecordIsRefusedAndLeftWhole) {
  // `wfconv *.dat` in a folder of two records names the second record as the output: it is
  // refused, in either order and with the option, and both records stay as they were.
  ScratchFolder scratch;
  const std::string first = record(HEADER_500, std::string(500, '\x0e'));
  const std::string second = record(HEADER_500 + "Envelope;", std::string(500, '\x21'));
  const std::string a = scratch.path("envelope.dat");
  const std::string b = scratch.path("sine_burst.dat");
  ASSERT_TRUE(write_file(a, first));
  ASSERT_TRUE(write_file(b, second));
  const std::vector<std::vector<std::string>> commands = {
      {a, b}, {b, a}, {"-u", a, b}, {"-U", b, a}};
  for (const auto& command : commands) {
    Outcome run = run_wfconv(command);
    EXPECT_EQ(run.status, 0) << command.back();
    EXPECT_EQ(run.out, console_lines(BANNER + output_name_error(command.back())));
    EXPECT_EQ(read_file(a), first);
    EXPECT_EQ(read_file(b), second);
  }
#ifndef _WIN32
  // The glob itself, as a user types it; a link to a record; a record that is read-only (which
  // root may open for writing all the same).
  Outcome glob = run_in_shell("cd '" + scratch.folder + "' && \"$@\" *.dat", {});
  EXPECT_EQ(glob.status, 0);
  EXPECT_EQ(glob.out, BANNER + output_name_error("sine_burst.dat"));
  EXPECT_EQ(read_file(a), first);
  EXPECT_EQ(read_file(b), second);
  const std::string link = scratch.path("link.csv");
  std::filesystem::create_symlink(std::filesystem::u8path(b), std::filesystem::u8path(link));
  Outcome linked = run_wfconv({a, link});
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.out, BANNER + output_name_error(link));
  EXPECT_EQ(read_file(b), second);
#endif
  // A read-only record (which root, and Wine run by root, may open for writing all the same).
  const std::string locked = scratch.path("locked.dat");
  ASSERT_TRUE(write_file(locked, second));
  const auto writable = std::filesystem::status(std::filesystem::u8path(locked)).permissions();
  std::filesystem::permissions(std::filesystem::u8path(locked), std::filesystem::perms::owner_read);
  Outcome read_only = run_wfconv({a, locked});
  EXPECT_EQ(read_only.status, 0);
  EXPECT_EQ(read_only.out, console_lines(BANNER + output_name_error(locked)));
  std::filesystem::permissions(std::filesystem::u8path(locked), writable);
  EXPECT_EQ(read_file(locked), second);
  // What is no record is written as before: a CSV, a text, an empty file, and a file that holds
  // every keyword but is shorter than a header block.
  const std::string short_one = "XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT 5;#10abcde";
  const std::vector<std::pair<std::string, std::string>> others = {
      {"old.csv", "0,14\r\n1,14\r\n"},
      {"notes.txt", std::string(2000, 'n')},
      {"empty.csv", ""},
      {"short.dat", short_one}};
  for (const auto& [name, bytes] : others) {
    const std::string output = scratch.path(name);
    ASSERT_TRUE(write_file(output, bytes));
    Outcome run = run_wfconv({"-u", a, output});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(read_file(output).substr(0, 12), "0,14\r\n1,14\r\n") << name;
    EXPECT_EQ(read_file(output).size(), 3890u) << name << ": the 500 rows alone";
  }
}

TEST(EndToEnd, AnOutputWhoseBytesCannotBeReadIsKeptAndAnEmptyOneWritten) {
  // What the output holds is read through the handle that would empty it. Where that handle may
  // only write (the file is write-only for its user; on Windows, another handle denies reading),
  // a file that holds bytes might be a record: it is refused and kept, a CSV too. An empty file
  // holds nothing to lose and is written.
#ifdef _WIN32
  ScratchFolder scratch;
#else
  // Root reads every file: the runs are then made as nobody, who may only write the output. Nobody
  // must reach the program, the record and the output whatever the folders above the build tree
  // and TMPDIR allow, so they lie in a folder of this test's own, open to all, in a place every
  // user reaches; the emulator and its libraries, if any, are the system's.
  const bool as_nobody = ::geteuid() == 0;
  const std::string open_place = as_nobody ? testing::folder_any_user_reaches() : "";
  ASSERT_TRUE(!as_nobody || !open_place.empty()) << "no folder that nobody may reach";
  ScratchFolder scratch(open_place);
  std::vector<std::string> as_nobody_command = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  if (as_nobody) {
    ASSERT_EQ(::chmod(scratch.folder.c_str(), 0755), 0);
    const std::string program = scratch.path("wfconv");
    std::error_code copied;
    std::filesystem::copy_file(WFCONV_BINARY, program, copied);
    ASSERT_FALSE(copied) << copied.message();
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    for (const std::string& word : wfconv_command({})) {
      as_nobody_command.push_back(word == WFCONV_BINARY ? program : word);
    }
  }
#endif
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  struct Output {
    const char* name;
    std::string bytes;
    bool written;
  };
  const std::vector<Output> cases = {
      {"record.dat", record(HEADER_500, std::string(500, '\x21')), false},
      {"old.csv", "0,14\r\n1,14\r\n", false},
      {"empty.csv", "", true}};
  for (const Output& one : cases) {
    const std::string output = scratch.path(one.name);
    ASSERT_TRUE(write_file(output, one.bytes));
#ifdef _WIN32
    HANDLE holder =
        ::CreateFileW(std::filesystem::u8path(output).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Outcome run = run_wfconv({"-u", in, output});
    ::CloseHandle(holder);
#else
    Outcome run;
    if (as_nobody) {
      ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(output.c_str(), 0200), 0);
      std::vector<std::string> command = as_nobody_command;
      command.insert(command.end(), {"-u", in, output});
      run = testing::run_program("setpriv", command);
    } else {
      ASSERT_EQ(::chmod(output.c_str(), 0200), 0);
      run = run_wfconv({"-u", in, output});
      ::chmod(output.c_str(), 0600);
    }
#endif
    if (one.written) {
      EXPECT_EQ(run.status, 1) << one.name << run.out;
      EXPECT_EQ(read_file(output).size(), 3890u) << one.name << ": the 500 rows";
    } else {
      EXPECT_EQ(run.status, 0) << one.name;
      EXPECT_EQ(run.out, console_lines(BANNER + output_name_error(output))) << one.name;
      EXPECT_EQ(read_file(output), one.bytes) << one.name;
    }
  }
}

#ifndef _WIN32

TEST(EndToEnd, ARecordAsTheOutputIsRefusedWhateverDescriptorsAreLeft) {
  // From too few descriptors for the program to start to more than enough: whenever the run
  // starts, the record named as the output is refused (its open failed, or it was seen to be a
  // record) or the input cannot be opened; it is never emptied.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.dat");
  const std::string second = record(HEADER_500, std::string(500, '\x21'));
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  ASSERT_TRUE(write_file(out, second));
  // The emulator needs descriptors of its own, and fails in its own words.
  const bool emulated = !std::string(WFCONV_EMULATOR).empty();
  for (int most = 4; most <= 12; ++most) {
    const std::string limit = std::to_string(most);
    Outcome run =
        run_in_shell("exec prlimit --nofile=" + limit + ":" + limit + " \"$@\"", {in, out});
    EXPECT_NE(run.status, 1) << most << " descriptors";
    EXPECT_EQ(read_file(out), second) << most << " descriptors";
    if (emulated || run.status == 127) continue;  // the program could not be loaded
    EXPECT_EQ(run.status, 0) << most << " descriptors";
    EXPECT_TRUE(run.out == BANNER + output_name_error(out) ||
                run.out == BANNER + open_input_error(in))
        << most << " descriptors: " << run.out;
    if (most == 12) {
      EXPECT_EQ(run.out, BANNER + output_name_error(out));
    }
  }
}

#endif

TEST(EndToEnd, AReadOnlyCsvIsRefusedAndAHiddenOneIsWritten) {
  if (!testing::ON_WINDOWS) GTEST_SKIP() << "file attributes are Windows'";
#ifdef _WIN32
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  auto set_attributes = [](const std::string& path, DWORD attributes) {
    return ::SetFileAttributesW(std::filesystem::u8path(path).c_str(), attributes) != 0;
  };
  const std::string read_only = scratch.path("read_only.csv");
  ASSERT_TRUE(write_file(read_only, "kept"));
  ASSERT_TRUE(set_attributes(read_only, FILE_ATTRIBUTE_READONLY));
  // Wine run by root writes a read-only file all the same: there the refusal cannot be shown.
  HANDLE probe = ::CreateFileW(std::filesystem::u8path(read_only).c_str(), GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    Outcome refused = run_wfconv({"-u", in, read_only});
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.out, console_lines(BANNER + output_name_error(read_only)));
    EXPECT_EQ(read_file(read_only), "kept");
  } else {
    ::CloseHandle(probe);
    std::printf("this system writes read-only files: their refusal is not checked here\n");
  }
  set_attributes(read_only, FILE_ATTRIBUTE_NORMAL);

  // A hidden CSV is the user's own file, named on purpose: it is written and stays hidden.
  const std::string hidden = scratch.path("hidden.csv");
  ASSERT_TRUE(write_file(hidden, std::string(10000, 'x')));
  ASSERT_TRUE(set_attributes(hidden, FILE_ATTRIBUTE_HIDDEN));
  Outcome written = run_wfconv({"-u", in, hidden});
  EXPECT_EQ(written.status, 1);
  EXPECT_EQ(read_file(hidden).substr(0, 12), "0,14\r\n1,14\r\n");
  EXPECT_EQ(read_file(hidden).size(), 3890u);  // the 500 rows "i,14\r\n", none of the old bytes
  DWORD after = ::GetFileAttributesW(std::filesystem::u8path(hidden).c_str());
  EXPECT_NE(after & FILE_ATTRIBUTE_HIDDEN, 0u);
#endif
}

TEST(EndToEnd, RejectsOutputsThatCannotBeCreated) {
  ScratchFolder scratch;
  std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  for (std::string output : {scratch.path("missing/out.csv"), scratch.folder, std::string("")}) {
    Outcome run = run_wfconv({in, output});
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_EQ(run.out, console_lines(BANNER + output_name_error(output)));
  }
  EXPECT_FALSE(file_exists(scratch.path("missing")));
}

TEST(EndToEnd, ADirectoryAsInputIsNoRecord) {
  ScratchFolder scratch;
  Outcome run = run_wfconv({scratch.folder, scratch.path("out.csv")});
  EXPECT_EQ(run.status, 0);
  if (testing::ON_WINDOWS) {
    // A folder does not open as a file there: the input is refused and no CSV is made.
    EXPECT_EQ(run.out, console_lines(BANNER + open_input_error(scratch.folder)));
    EXPECT_FALSE(file_exists(scratch.path("out.csv")));
  } else {
    EXPECT_EQ(run.out, BANNER + HEADER_READ);
    EXPECT_EQ(read_file(scratch.path("out.csv")), "");
  }
}

TEST(EndToEnd, ConvertsTheShippedExamples) {
  ScratchFolder scratch;
  for (const char* name : {"sine_burst", "envelope"}) {
    std::string example = std::string(WFCONV_EXAMPLES) + "/" + name;
    Outcome run = run_wfconv({example + ".dat", scratch.path("out.csv")});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(read_file(scratch.path("out.csv")), read_file(example + ".csv")) << name;
  }
}

TEST(EndToEnd, NamesBeyondAsciiConvertAndAreQuotedAsGiven) {
  ScratchFolder scratch;
  // Padded so that the whole header block comes before the samples.
  const std::string bytes = make_record(HEADER_500, std::string(500, '\x0e'), 1100);
  for (std::string name :
       {"Messung_Kanal_\xc3\xa4", "\xce\xba\xcf\x85\xce\xbc\xce\xb1", "\xe6\xb3\xa2\xe5\xbd\xa2"}) {
    std::string in = scratch.path(name + ".dat");
    std::string out = scratch.path(name + ".csv");
    ASSERT_TRUE(write_file(in, bytes));
    Outcome run = run_wfconv({"-u", in, out});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(read_file(out).substr(0, 12), "0,14\r\n1,14\r\n") << name;
    // A missing input is quoted in the message exactly as it was typed.
    std::string missing = scratch.path(name + "_missing.dat");
    run = run_wfconv({missing, out});
    EXPECT_EQ(run.out, console_lines(BANNER + open_input_error(missing))) << name;
  }
}

TEST(EndToEnd, ConvertsThroughAPathOf300Characters) {
  ScratchFolder scratch;
  std::string folder = scratch.folder;
  while (folder.size() < 300) {
    folder += "/" + std::string(40, 'd');
    std::filesystem::create_directory(std::filesystem::u8path(folder));
  }
  const std::string in = folder + "/in.dat";
  const std::string out = folder + "/out.csv";
  ASSERT_GE(out.size(), 300u);
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  std::vector<std::string> names = {out};
  if (testing::ON_WINDOWS) names.push_back(with_backslashes(out));
  for (const std::string& name : names) {
    Outcome run = run_wfconv({"-u", in, name});
    EXPECT_EQ(run.status, 1) << name.size();
    EXPECT_EQ(read_file(out).substr(0, 12), "0,14\r\n1,14\r\n");
  }
  // The output-is-the-input check holds there as well.
  Outcome refused = run_wfconv({"-u", in, folder + "/./in.dat"});
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(read_file(in), record(HEADER_500, std::string(500, '\x0e')));
}

#ifdef _WIN32

bool exists_by_units(const std::string& wtf8_path) {
  std::u16string units = utf16_from_wtf8(wtf8_path);
  std::wstring wide(units.begin(), units.end());
  return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(EndToEnd, ANameThatIsNotUnicodeOpensExactlyThatFile) {
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  const std::string lone = "\xed\xa0\x80";  // U+D800 alone, as WTF-8
  // Messages show what is not Unicode as U+FFFD.
  const std::string missing = scratch.path("missing" + lone + ".dat");
  Outcome refused = run_wfconv({missing, scratch.path("out.csv")});
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, console_lines(BANNER + open_input_error(displayable_utf8(missing))));
  EXPECT_NE(refused.out.find("missing\xef\xbf\xbd.dat"), std::string::npos);
  // The CSV is the file of that very name, not of the name with U+FFFD in it.
  const std::string out = scratch.path("out" + lone + ".csv");
  Outcome run = run_wfconv({"-u", in, out});
  EXPECT_FALSE(exists_by_units(scratch.path("out\xef\xbf\xbd.csv")));
  if (!exists_by_units(out)) GTEST_SKIP() << "this system keeps no lone surrogate in a file name";
  EXPECT_EQ(run.status, 1);
}

TEST(EndToEnd, APipeWithOneInstanceTakesTheCsv) {
  // A named pipe that can be connected once: an output probed by name before it is opened would
  // take that instance and leave none for the CSV.
  const std::wstring name = L"\\\\.\\pipe\\wfconv-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   65536, 65536, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string received;
  std::thread reader([&] {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0)
      received.append(chunk, got);
  });
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  Outcome run = run_wfconv({"-u", in, wtf8_from_utf16(std::u16string(name.begin(), name.end()))});
  reader.join();
  ::CloseHandle(pipe);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(received.substr(0, 12), "0,14\r\n1,14\r\n");
  EXPECT_EQ(received.size(), 3890u);
}

#endif

TEST(EndToEnd, ClosedStandardStreamsKeepTheCsvClean) {
  // Started without standard input, output or error, wfconv opens its files all the same and
  // none of them takes a standard stream's place: the CSV holds the rows alone, messages go
  // nowhere, and the status is unchanged.
  ScratchFolder scratch;
  const std::string long_record =
      record(testing::example_header_text(3000), std::string(3000, '\x05'));
  const std::string short_record = long_record.substr(0, long_record.size() - 10);
  testing::write_file(scratch.path("long.dat"), long_record);
  testing::write_file(scratch.path("short.dat"), short_record);
  const std::string out = scratch.path("out.csv");
  using testing::STANDARD_ERROR;
  using testing::STANDARD_INPUT;
  using testing::STANDARD_OUTPUT;
  const unsigned closings[] = {STANDARD_INPUT, STANDARD_OUTPUT, STANDARD_INPUT | STANDARD_OUTPUT,
                               STANDARD_INPUT | STANDARD_OUTPUT | STANDARD_ERROR};
  for (const char* name : {"long.dat", "short.dat"}) {
    for (const char* option : {"", "-u"}) {
      std::vector<std::string> arguments = {scratch.path(name), out};
      if (*option != 0) arguments.insert(arguments.begin(), option);
      const Outcome open = run_wfconv(arguments);
      const std::string expected = read_file(out);
      ASSERT_FALSE(expected.empty());
      for (unsigned closed : closings) {
        testing::write_file(out, "");
        const Outcome run = run_wfconv(arguments, "", closed);
        const std::string what =
            std::string(name) + " " + option + ", closed " + std::to_string(closed);
        EXPECT_EQ(run.status, open.status) << what;
        EXPECT_TRUE(read_file(out) == expected) << what;
        if ((closed & STANDARD_OUTPUT) != 0) {
          EXPECT_EQ(run.out, "") << what;
        }
        EXPECT_EQ(run.err, "") << what;
      }
    }
  }
}

TEST(EndToEnd, TheEndOfFileCharacterIsASample) {
  ScratchFolder scratch;
  const std::string header = "XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT 4;";
  ASSERT_TRUE(write_file(scratch.path("in.dat"), record(header, "\x1a\x1a\n\r")));
  Outcome run = run_wfconv({"-u", scratch.path("in.dat"), scratch.path("out.csv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(scratch.path("out.csv")), "0,26\r\n1,26\r\n2,10\r\n3,13\r\n");
}

TEST(EndToEnd, LineEndsAreCrLfInTheCsvAndThePlatformsOnTheConsole) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("in.dat"), record(HEADER_500, sine_burst_samples(500))));
  Outcome run = run_wfconv({"-u", scratch.path("in.dat"), scratch.path("out.csv")});
  ASSERT_EQ(run.status, 1);
  std::string csv = read_file(scratch.path("out.csv"));
  std::size_t line_feeds = 0, crlf = 0;
  for (std::size_t k = 0; k < csv.size(); ++k) {
    if (csv[k] != '\n') continue;
    ++line_feeds;
    crlf += k > 0 && csv[k - 1] == '\r';
  }
  EXPECT_EQ(line_feeds, 500u);
  EXPECT_EQ(crlf, 500u);
  EXPECT_EQ(csv.find("\r\r"), std::string::npos);
  // The report's lines end as the platform's console lines do: CR LF on Windows, LF elsewhere.
  EXPECT_EQ(run.out.find("\r\r"), std::string::npos);
  EXPECT_EQ(run.out.find("Not Envelop\r\n") != std::string::npos, testing::ON_WINDOWS);
  EXPECT_EQ(run.out, console_lines(BANNER + report("Not Envelop", "500")));
}

#ifndef _WIN32

// Runs `script` in bash with "$@" the wfconv command for arguments, wfconv starting with the shim
// that disguises a file (tests/disguised_file.cc) and with `settings` ("NAME=value") in its
// environment. Under an emulator the shim is given to the emulated program alone.
Outcome run_disguised(const std::vector<std::string>& settings, const std::string& script,
                      const std::vector<std::string>& arguments) {
  std::vector<std::string> command = wfconv_command(arguments);
  const std::string preload = std::string("LD_PRELOAD=") + WFCONV_DISGUISE_SHIM;
  std::vector<std::string> shell_arguments = {"-c", script, "bash", "env"};
  shell_arguments.insert(shell_arguments.end(), settings.begin(), settings.end());
  if (std::string(WFCONV_EMULATOR).empty()) {
    shell_arguments.push_back(preload);
  } else {
    command.insert(command.begin() + 1, {"-E", preload});
  }
  shell_arguments.insert(shell_arguments.end(), command.begin(), command.end());
  return testing::run_program("bash", shell_arguments);
}

bool can_disguise() {
  return !std::string(WFCONV_DISGUISE_SHIM).empty();
}

// The CSV a plain run writes for `in`.
std::string reference_csv(const ScratchFolder& scratch, const std::string& in) {
  const std::string reference = scratch.path("reference.csv");
  return run_wfconv({in, reference}).status == 1 ? read_file(reference) : "(failed)";
}

// Reads from `fifo` until its writers are gone, or `most` bytes.
std::string read_fifo(const std::string& fifo, std::size_t most) {
  std::string arrived;
  const int end = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  char chunk[65536];
  while (end >= 0 && arrived.size() < most) {
    const ssize_t got = ::read(end, chunk, std::min(sizeof chunk, most - arrived.size()));
    if (got <= 0) break;
    arrived.append(chunk, static_cast<std::size_t>(got));
  }
  if (end >= 0) ::close(end);
  return arrived;
}

// True once the process `pid` waits in an open for the other end of a FIFO; false when it has
// ended first (or `ended` says its run is over).
bool waits_for_fifo_partner(const std::string& pid_file, const std::atomic<bool>& ended) {
  std::string pid;
  while (!ended && (pid = read_file(pid_file)).empty()) std::this_thread::yield();
  if (!pid.empty() && pid.back() == '\n') pid.pop_back();
  while (!ended) {
    if (read_file("/proc/" + pid + "/wchan") == "wait_for_partner") return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(EndToEnd, AFifoSwappedInForThePlainCsvIsWrittenAsAFifo) {
  // Another program renames a FIFO over the plain CSV just as wfconv opens it. wfconv must never
  // read its own output: with no reader it waits for one, as for a FIFO named from the start (it
  // once wrote a small CSV into the pipe alone and said it had succeeded); a reader that leaves
  // early is a failed write (it once hung for ever); a reader that stays takes the whole CSV.
  if (!can_disguise()) GTEST_SKIP() << "no shim can be preloaded in this build";
  enum class Reader { TAKES_ALL, TAKES_100_AND_LEAVES, COMES_WHILE_WFCONV_WAITS };
  const struct {
    const char* name;
    Reader reader;
    long samples;
  } cases[] = {
      {"a reader that takes all", Reader::TAKES_ALL, 100000},
      {"a reader that takes 100 bytes", Reader::TAKES_100_AND_LEAVES, 100000},
      {"no reader until wfconv waits", Reader::COMES_WHILE_WFCONV_WAITS, 500},
  };
  for (const auto& one : cases) {
    ScratchFolder scratch;
    const std::string in = scratch.path("in.dat");
    const std::string out = scratch.path("out.csv");
    const std::string fifo = scratch.path("fifo");
    const std::string pid_file = scratch.path("pid");
    ASSERT_TRUE(write_file(in, long_record(one.samples)));
    const std::string expected = reference_csv(scratch, in);
    ASSERT_TRUE(write_file(out, "0,14\r\n"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::size_t most =
        one.reader == Reader::TAKES_100_AND_LEAVES ? 100 : testing::CAPTURE_LIMIT;
    std::string arrived;
    std::thread early_reader;
    // A reader opened before the swap meets the writer at the FIFO, by whatever name it has then.
    if (one.reader != Reader::COMES_WHILE_WFCONV_WAITS) {
      early_reader = std::thread([&] { arrived = read_fifo(fifo, most); });
    }
    std::atomic<bool> ended{false};
    Outcome run;
    std::thread conversion([&] {
      // A run that waits is watched by its process id; one that may hang is bounded, so that it
      // fails its case rather than the suite.
      const std::string script = one.reader == Reader::COMES_WHILE_WFCONV_WAITS
                                     ? "echo $$ > '" + pid_file + "' && exec \"$@\""
                                     : std::string("exec timeout 120 \"$@\"");
      run = run_disguised({"WFCONV_SWAP_IN=" + out + "\t" + fifo}, script, {in, out});
      ended = true;
    });
    if (one.reader == Reader::COMES_WHILE_WFCONV_WAITS) {
      EXPECT_TRUE(waits_for_fifo_partner(pid_file, ended)) << one.name << ": ended first";
      if (!ended) arrived = read_fifo(out, most);
    }
    conversion.join();
    if (early_reader.joinable()) early_reader.join();
    EXPECT_EQ(run.err, "") << one.name;
    if (one.reader == Reader::TAKES_100_AND_LEAVES) {
      EXPECT_EQ(run.status, 0) << one.name;
      EXPECT_EQ(run.out, BANNER + LONG_RUN + WRITE_OUTPUT) << one.name;
      EXPECT_EQ(arrived, expected.substr(0, 100)) << one.name;
    } else {
      EXPECT_EQ(run.status, 1) << one.name << run.out;
      EXPECT_TRUE(arrived == expected)
          << one.name << ": " << arrived.size() << " bytes of " << expected.size();
    }
  }
}

TEST(EndToEnd, ALeaseOnTheCsvIsWaitedOutAndTheCsvWritten) {
  // File servers and indexers hold read leases on files. wfconv's open breaks the lease and waits
  // until its holder gives it up, as any open does; it once took the lease for a file it could not
  // read, and refused a plain CSV.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string out = scratch.path("out.csv");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  ASSERT_TRUE(write_file(out, std::string(2000, 'x')));
  // The holder learns of the break by asking for its lease, not by the signal, which is ignored
  // meanwhile (its default would end the test).
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGIO, &ignored, &before), 0);
  const int held = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (::fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    ::close(held);
    ::sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "this file system or user takes no leases";
  }
  std::atomic<bool> ended{false};
  bool broken = false;
  std::thread holder([&] {
    while (!ended && ::fcntl(held, F_GETLEASE) == F_RDLCK) std::this_thread::yield();
    if (ended) return;
    broken = true;  // a break is under way: the lease is given up at once
    ::fcntl(held, F_SETLEASE, F_UNLCK);
  });
  Outcome run = run_wfconv({"-u", in, out});
  ended = true;
  holder.join();
  ::close(held);
  ::sigaction(SIGIO, &before, nullptr);
  EXPECT_TRUE(broken);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(read_file(out).substr(0, 12), "0,14\r\n1,14\r\n");
  EXPECT_EQ(read_file(out).size(), 3890u) << "the 500 rows alone";
}

TEST(EndToEnd, AnOutputThatSaysItIsEmptyIsReadAllTheSame) {
  // Some file systems learn a file's length only by reading it, and report 0 bytes until then.
  // What the output holds is read whatever size it reports: a record there is refused and kept,
  // and a longer text is emptied before the CSV (it once kept its old tail after the CSV).
  if (!can_disguise()) GTEST_SKIP() << "no shim can be preloaded in this build";
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  ASSERT_TRUE(write_file(in, record(HEADER_500, std::string(500, '\x0e'))));
  const struct {
    const char* name;
    std::string bytes;
    bool written;
  } cases[] = {
      {"record.dat", record(HEADER_500, std::string(500, '\x21')), false},
      {"notes.txt", std::string(102000, 'n'), true},
      {"empty.csv", "", true},
  };
  for (const auto& one : cases) {
    const std::string output = scratch.path(one.name);
    ASSERT_TRUE(write_file(output, one.bytes));
    Outcome run = run_disguised({"WFCONV_SIZE_ZERO=" + output}, "exec \"$@\"", {"-u", in, output});
    EXPECT_EQ(run.err, "") << one.name;
    if (one.written) {
      EXPECT_EQ(run.status, 1) << one.name << run.out;
      EXPECT_EQ(read_file(output).substr(0, 12), "0,14\r\n1,14\r\n") << one.name;
      EXPECT_EQ(read_file(output).size(), 3890u) << one.name << ": the 500 rows alone";
    } else {
      EXPECT_EQ(run.status, 0) << one.name;
      EXPECT_EQ(run.out, BANNER + output_name_error(output)) << one.name;
      EXPECT_EQ(read_file(output), one.bytes) << one.name;
    }
  }
}

TEST(EndToEnd, ASecondWfconvIntoACsvBeingWrittenIsRefused) {
  // One wfconv writes out.csv from a FIFO that delivers its record in two parts; while it waits
  // for the second, a second wfconv into the same CSV is refused, and the first's CSV is
  // whole (the two once both succeeded, their rows mixed in one file).
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string other = scratch.path("other.dat");
  const std::string out = scratch.path("out.csv");
  const std::string fifo = scratch.path("in.fifo");
  const std::string bytes = long_record(100000);
  ASSERT_TRUE(write_file(in, bytes));
  ASSERT_TRUE(write_file(other, record(HEADER_500, std::string(500, '\x0e'))));
  const std::string expected = reference_csv(scratch, in);
  ASSERT_TRUE(write_file(out, "old rows\r\n"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Outcome first;
  std::thread first_run([&] { first = run_wfconv({fifo, out}); });
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The header and a few samples: far fewer than one block of rows, so no row is written yet.
  const std::size_t half = 600;
  ASSERT_EQ(::write(writer, bytes.data(), half), static_cast<ssize_t>(half));
  // The first has claimed the CSV once it has emptied it, before its first row.
  bool emptied = false;
  for (int look = 0; look < 1000000 && !(emptied = read_file(out).empty()); ++look) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(emptied);
  const Outcome second = run_wfconv({other, out});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, BANNER + output_name_error(out));
  ASSERT_EQ(::write(writer, bytes.data() + half, bytes.size() - half),
            static_cast<ssize_t>(bytes.size() - half));
  ::close(writer);
  first_run.join();
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_TRUE(read_file(out) == expected) << read_file(out).size() << " bytes";
}

#endif

#ifndef _WIN32
using testing::room_beyond_size;

TEST(EndToEnd, ARunThatEndedLeavesNoRoomReservedBeyondItsCsv) {
  // Where the CSV's room is reserved ahead (ext4, XFS), a run that converted, met a file-size
  // limit or a short input leaves a file that holds only what its size needs, its bytes those
  // of a run that reserved nothing.
  ScratchFolder scratch;
  const std::string in = scratch.path("in.dat");
  const std::string cut = scratch.path("cut.dat");
  const std::string whole = scratch.path("whole.csv");
  const std::string out = scratch.path("out.csv");
  {
    ScopedFile probe(open_output_file(out.c_str()));
    if (!reserving_space_pays(probe.get())) GTEST_SKIP() << "no room is reserved here";
  }
  const std::string bytes = long_record(100000);  // about 1.5 MB of rows
  ASSERT_TRUE(write_file(in, bytes));
  ASSERT_TRUE(write_file(cut, bytes.substr(0, bytes.size() / 2)));
  ASSERT_EQ(run_wfconv({in, whole}).status, 1);
  const std::string csv = read_file(whole);
  ASSERT_GT(csv.size(), 1000000u);
  EXPECT_EQ(room_beyond_size(whole), 0) << "converted";
  struct Ending {
    const char* name;
    std::string shell;
    std::string record;
    std::string message;
  };
  const Ending endings[] = {
      {"a file-size limit", "ulimit -f 200 && \"$@\"", in, WRITE_OUTPUT},
      {"a short input", "\"$@\"", cut, READ_DATA},
  };
  for (const Ending& c : endings) {
    std::remove(out.c_str());
    const Outcome run = run_in_shell(c.shell, {c.record, out});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out.substr(run.out.size() - c.message.size()), c.message) << c.name;
    const std::string prefix = read_file(out);
    EXPECT_GT(prefix.size(), 100000u) << c.name;
    EXPECT_EQ(csv.compare(0, prefix.size(), prefix), 0) << c.name << ": no prefix";
    EXPECT_EQ(room_beyond_size(out), 0) << c.name;
  }
}
#endif

}  // namespace
}  // namespace wfconv
