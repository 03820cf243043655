// The platform's file services on their own: opening, identity, emptying, reads as the system
// gives them, closing, and the owner that closes.

#include "platform/file_services.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace wfconv {
namespace {

using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

std::string read_some(FileHandle file, std::size_t size) {
  std::string bytes(size, '\0');
  std::ptrdiff_t got = read_from_file(file, bytes.data(), size);
  return got < 0 ? "(error)" : bytes.substr(0, static_cast<std::size_t>(got));
}

std::string write_text(FileHandle file, const std::string& text) {
  return write_to_file(file, text.data(), text.size()) == static_cast<std::ptrdiff_t>(text.size())
             ? "written"
             : "failed";
}

TEST(FileServices, OpensAnInputThatExistsAndNothingElse) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("in.dat"), "abc"));
  EXPECT_EQ(open_input_file(scratch.path("missing.dat").c_str()), NO_FILE);
  EXPECT_EQ(open_input_file(""), NO_FILE);
  EXPECT_FALSE(testing::file_exists(scratch.path("missing.dat")));
  ScopedFile in(open_input_file(scratch.path("in.dat").c_str()));
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(read_some(in.get(), 10), "abc");
  EXPECT_EQ(read_some(in.get(), 10), "");          // the end is 0, not an error
  EXPECT_EQ(write_text(in.get(), "x"), "failed");  // read only
}

TEST(FileServices, AnOutputOpensWithoutLosingWhatItHolds) {
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  ASSERT_TRUE(write_file(path, "old contents"));
  {
    ScopedFile out(open_output_file(path.c_str()));
    ASSERT_TRUE(out.is_open());
    EXPECT_EQ(read_file(path), "old contents");  // opening alone empties nothing
    ASSERT_TRUE(empty_output_file(out.get()));
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(write_text(out.get(), "new"), "written");
  }
  EXPECT_EQ(read_file(path), "new");
  ScopedFile created(open_output_file(scratch.path("new.csv").c_str()));
  EXPECT_TRUE(created.is_open());
  EXPECT_TRUE(testing::file_exists(scratch.path("new.csv")));
  for (const std::string& bad : {scratch.path("missing/out.csv"), scratch.folder, std::string()}) {
    EXPECT_EQ(open_output_file(bad.c_str()), NO_FILE) << bad;
  }
}

// Opens name for writing alone, as a file that is write-only for its user is opened.
ScopedFile open_for_writing_alone(const std::string& name) {
#ifdef _WIN32
  return ScopedFile(reinterpret_cast<FileHandle>(::CreateFileW(
      std::filesystem::u8path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
#else
  return ScopedFile(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
#endif
}

TEST(FileServices, AnOutputsStartIsReadThroughItsOwnHandle) {
  ScratchFolder scratch;
  const std::string held = scratch.path("held.dat");
  const std::string empty = scratch.path("empty.csv");
  ASSERT_TRUE(write_file(held, "0123456789"));
  ASSERT_TRUE(write_file(empty, ""));
  char start[8] = {};
  {
    ScopedFile out(open_output_file(held.c_str()));
    ASSERT_TRUE(out.is_open());
    EXPECT_EQ(read_output_start(out.get(), start, sizeof start), 8);
    EXPECT_EQ(std::string(start, 8), "01234567");
    EXPECT_EQ(write_text(out.get(), "ab"), "written");  // where the output writes is unmoved
  }
  EXPECT_EQ(read_file(held), "ab23456789");
  ScopedFile short_one(open_output_file(held.c_str()));
  char whole[64] = {};
  EXPECT_EQ(read_output_start(short_one.get(), whole, sizeof whole), 10);  // all there is
  ScopedFile nothing(open_output_file(empty.c_str()));
  EXPECT_EQ(read_output_start(nothing.get(), start, sizeof start), 0);
  // Through a handle for writing alone, bytes that cannot be read are said to be there; an empty
  // file holds nothing to lose.
  ScopedFile written_alone(open_for_writing_alone(held));
  ASSERT_TRUE(written_alone.is_open());
  EXPECT_EQ(read_output_start(written_alone.get(), start, sizeof start), -1);
  ScopedFile empty_alone(open_for_writing_alone(empty));
  ASSERT_TRUE(empty_alone.is_open());
  EXPECT_EQ(read_output_start(empty_alone.get(), start, sizeof start), 0);
#ifndef _WIN32
  // A FIFO is opened for writing alone: its reader sees one writer, the program, that stays until
  // the CSV is done (a look through a second descriptor would come and go, and the reader would
  // meet the end at once), and the program holds no reader of its own output.
  const std::string fifo = scratch.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string arrived;
  std::thread reader([&] {
    int end = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[64];
    for (ssize_t got; end >= 0 && (got = ::read(end, chunk, sizeof chunk)) > 0;) {
      arrived.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(end);
    if (arrived.empty()) ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // frees the writer
  });
  {
    ScopedFile writer(open_output_file(fifo.c_str()));
    ASSERT_TRUE(writer.is_open());
    EXPECT_EQ(::fcntl(static_cast<int>(writer.get()), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(read_output_start(writer.get(), start, sizeof start), 0);
    EXPECT_EQ(write_text(writer.get(), "abc"), "written");
  }
  reader.join();
  EXPECT_EQ(arrived, "abc");
#endif
}

TEST(FileServices, IdentityFollowsTheFileNotTheName) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("a.dat"), "a"));
  ASSERT_TRUE(write_file(scratch.path("b.dat"), "b"));
  std::filesystem::create_hard_link(std::filesystem::u8path(scratch.path("a.dat")),
                                    std::filesystem::u8path(scratch.path("link.dat")));
  ScopedFile a(open_input_file(scratch.path("a.dat").c_str()));
  ScopedFile a_again(open_output_file(scratch.path("a.dat").c_str()));
  ScopedFile link(open_output_file(scratch.path("link.dat").c_str()));
  ScopedFile b(open_output_file(scratch.path("b.dat").c_str()));
  ASSERT_TRUE(a.is_open() && a_again.is_open() && link.is_open() && b.is_open());
  EXPECT_TRUE(same_open_file(a.get(), a_again.get()));
  EXPECT_TRUE(same_open_file(a.get(), link.get()));
  EXPECT_FALSE(same_open_file(a.get(), b.get()));
  EXPECT_EQ(read_file(scratch.path("a.dat")), "a");
}

TEST(FileServices, TheOwnerClosesOnceAndReportsTheClose) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("in.dat"), "abc"));
  FileHandle raw = open_input_file(scratch.path("in.dat").c_str());
  ASSERT_NE(raw, NO_FILE);
  ScopedFile first(raw);
  ScopedFile second(std::move(first));
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.get(), raw);
  ScopedFile third;
  third = std::move(second);
  third = ScopedFile();  // closes what it held
  EXPECT_FALSE(third.is_open());
  EXPECT_FALSE(close_file(raw));  // already closed by its owner
}

#ifdef _WIN32
TEST(FileServices, OnlyAConsoleIsTakenForOne) {
  // Messages go to a console through its own interface on Windows, to anything else as bytes.
  ScratchFolder scratch;
  ScopedFile file(open_output_file(scratch.path("out.csv").c_str()));
  ASSERT_TRUE(file.is_open());
  EXPECT_FALSE(is_console(file.get()));
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  ScopedFile reader(reinterpret_cast<FileHandle>(read_end));
  ScopedFile writer(reinterpret_cast<FileHandle>(write_end));
  EXPECT_FALSE(is_console(writer.get()));
  ScopedFile nul(open_output_file("NUL"));
  ASSERT_TRUE(nul.is_open());
  EXPECT_FALSE(is_console(nul.get()));  // a character device, but no console
}
#endif

#ifndef _WIN32

TEST(FileServices, ReadsGiveWhatHasArrivedAndAFifoIsNotEmptied) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ScopedFile reader(ends[0]);
  ScopedFile writer(ends[1]);
  EXPECT_EQ(write_text(writer.get(), "12345"), "written");
  EXPECT_EQ(read_some(reader.get(), 100), "12345");  // a short count, not the end
  EXPECT_TRUE(empty_output_file(writer.get()));      // a pipe is written as it is
  EXPECT_EQ(write_text(writer.get(), "6"), "written");
  writer = ScopedFile();
  EXPECT_EQ(read_some(reader.get(), 100), "6");
  EXPECT_EQ(read_some(reader.get(), 100), "");
}

volatile sig_atomic_t alarms = 0;
void count_alarm(int) {
  alarms = alarms + 1;
}

TEST(FileServices, AnOpenThatASignalInterruptsIsRetried) {
  // Opening a FIFO waits for its other end; a signal whose handler does not restart calls cuts
  // that wait short with EINTR, again and again, until the other end opens.
  ScratchFolder scratch;
  const std::string fifo = scratch.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction on_alarm {};
  struct sigaction previous {};
  on_alarm.sa_handler = &count_alarm;
  sigemptyset(&on_alarm.sa_mask);
  sigaction(SIGALRM, &on_alarm, &previous);
  alarms = 0;
  for (bool input : {true, false}) {
    std::thread other_end([&] {
      sigset_t alarm_only;
      sigemptyset(&alarm_only);
      sigaddset(&alarm_only, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the signal is for the opening thread
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int end = ::open(fifo.c_str(), input ? O_WRONLY : O_RDONLY);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(end);
    });
    itimerval every_5ms{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);
    ScopedFile opened(input ? open_input_file(fifo.c_str()) : open_output_file(fifo.c_str()));
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    other_end.join();
    EXPECT_TRUE(opened.is_open()) << (input ? "input" : "output");
  }
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(alarms, 10);
}

TEST(FileServices, IdentityComparesTheDeviceAsWellAsTheFileNumber) {
  // The roots of /proc and /sys are file number 1 each, on two file systems.
  struct stat proc {
  }, sys{};
  if (::stat("/proc", &proc) != 0 || ::stat("/sys", &sys) != 0 || proc.st_ino != sys.st_ino ||
      proc.st_dev == sys.st_dev) {
    GTEST_SKIP() << "no two file systems here share a file number";
  }
  ScopedFile first(open_input_file("/proc"));
  ScopedFile second(open_input_file("/sys"));
  ASSERT_TRUE(first.is_open() && second.is_open());
  EXPECT_FALSE(same_open_file(first.get(), second.get()));
  EXPECT_TRUE(same_open_file(first.get(), first.get()));
}

TEST(FileServices, TheEndOfAnInputIsNoInterruption) {
  // A read that finds the end returns 0, however errno was left by an earlier interruption.
  ScratchFolder scratch;
  ASSERT_TRUE(write_file(scratch.path("empty.dat"), ""));
  ScopedFile input(open_input_file(scratch.path("empty.dat").c_str()));
  errno = EINTR;
  char byte = 0;
  EXPECT_EQ(read_from_file(input.get(), &byte, 1), 0);
}

TEST(FileServices, AnEmptyOutputIsNotTruncated) {
  // A truncate marks the file changed even when it was empty: its time tells whether one ran.
  ScratchFolder scratch;
  const std::string empty = scratch.path("empty.csv");
  const std::string full = scratch.path("full.csv");
  ASSERT_TRUE(write_file(empty, ""));
  ASSERT_TRUE(write_file(full, "rows"));
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, empty.c_str(), long_ago, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, full.c_str(), long_ago, 0), 0);
  for (const std::string& name : {empty, full}) {
    ScopedFile output(open_output_file(name.c_str()));
    ASSERT_TRUE(output.is_open());
    EXPECT_TRUE(empty_output_file(output.get()));
  }
  struct stat status {};
  ASSERT_EQ(::stat(empty.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, 1000000000) << "the empty file was truncated";
  ASSERT_EQ(::stat(full.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_NE(status.st_mtime, 1000000000);
}

#endif

void count_up(void* counter) {
  ++*static_cast<int*>(counter);
}

TEST(FileServices, AThreadRunsItsBodyAndItsOwnerJoinsIt) {
  int counter = 0;
  {
    SystemThread thread;
    ASSERT_TRUE(start_system_thread(&count_up, &counter, &thread));
    SystemThread moved = std::move(thread);
    thread.join();  // owns no thread any more: returns at once
  }                 // the moved owner joins here, before counter is read
  EXPECT_EQ(counter, 1);
}

#ifdef __linux__
// Notes the size of the stack of the thread it runs on, in its context, a size_t.
void note_stack_size(void* size) {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  ::pthread_attr_getstacksize(&attributes, static_cast<std::size_t*>(size));
  ::pthread_attr_destroy(&attributes);
}

TEST(FileServices, AThreadHasTheSmallStackNotTheSystemsDefault) {
  // The default (8 MiB here, the stack limit's) for each of four threads would not fit an
  // address space the program otherwise runs in; the pool's threads need a few KiB.
  std::size_t size = 0;
  {
    SystemThread thread;
    ASSERT_TRUE(start_system_thread(&note_stack_size, &size, &thread));
  }
  EXPECT_GE(size, THREAD_STACK_SIZE);
  EXPECT_LT(size, THREAD_STACK_SIZE + 64 * 1024) << "the system's default stack";
}
#endif

TEST(FileServices, FreeCoresAreAmongTheUsableOnes) {
  const unsigned usable = usable_cores();
  EXPECT_GE(usable, 1u);
  for (int k = 0; k < 10; ++k) EXPECT_LE(free_cores(), usable);
}

}  // namespace
}  // namespace wfconv
