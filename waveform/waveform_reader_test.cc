#include "waveform/waveform_reader.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <memory>
#include <string>

#include "tests/test_support.h"
#include "tools/record_builder.h"

namespace wfconv {
namespace {

using testing::capture_console;
using testing::ScratchFolder;

const std::string HEADER = testing::example_header_text(3);
const std::string& HEADER_READ = testing::text::HEADER_READ;
const std::string& NOT_XKW = testing::text::NOT_XKW;
const std::string& INPUT_READ = testing::text::INPUT_READ;
const std::string& LONG_RUN = testing::text::LONG_RUN;

// An input file over bytes, read through a pipe when through_pipe (an input that cannot seek).
struct OpenedInput {
  // The pipe is filled before anyone reads from it, so bytes must fit its capacity or the write
  // would block. Its write end is then closed, without which the reader would wait for more
  // instead of seeing the end. On Windows the pipe branch does nothing, so callers must skip it.
  OpenedInput(const std::string& bytes, bool through_pipe = false) {
    if (through_pipe) {
#ifndef _WIN32
      int ends[2];
      EXPECT_EQ(::pipe(ends), 0);
      EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(ends[1]);
      input->file = ScopedFile(ends[0]);
#endif
    } else {
      EXPECT_TRUE(testing::write_file(scratch.path("in.dat"), bytes));
      input->file = ScopedFile(open_input_file(scratch.path("in.dat").c_str()));
    }
  }
  // Declared before input and so destroyed after it: the InputFile goes before the folder that
  // holds its file.
  ScratchFolder scratch;
  std::unique_ptr<InputFile> input = std::make_unique<InputFile>();
  WaveformHeader header;
};

struct ReadOutcome {
  int status;
  std::string console;
};

// A stage's answer as the command shows it: its notices, then the message it returned, printed.
int shown(const char* failure, std::FILE* out) {
  if (failure != nullptr) std::fputs(failure, out);
  return failure == nullptr ? 1 : 0;
}

ReadOutcome read_header(OpenedInput* opened) {
  int status = -1;
  std::string console = capture_console([&](std::FILE* out) {
    status = shown(read_header_values(opened->input.get(), &opened->header, out), out);
  });
  return {status, console};
}

ReadOutcome seek_block(OpenedInput* opened) {
  int status = -1;
  std::string console = capture_console(
      [&](std::FILE* out) { status = shown(seek_sample_block(opened->input.get()), out); });
  return {status, console};
}

// Uses up the input, so a second call would return nothing. A read error ends it just as the end
// of the file does.
std::string remaining_bytes(InputFile* input) {
  std::string bytes;
  unsigned char byte = 0;
  while (input_take_samples(input, &byte, 1) == 1) bytes += static_cast<char>(byte);
  return bytes;
}

TEST(ReadHeaderValues, NeedsAWhole512ByteBlock) {
  std::string record = make_record(HEADER, "abc");
  ASSERT_EQ(record.size(), 512u);
  OpenedInput short_input(record.substr(0, 511));
  EXPECT_EQ(read_header(&short_input).status, 0);
  // The second call finds the 511 bytes still counted in length, gets no more from the file and
  // fails the same way.
  EXPECT_EQ(read_header(&short_input).console, HEADER_READ);

  for (bool through_pipe : {false, true}) {
    if (through_pipe && testing::ON_WINDOWS) continue;  // no POSIX pipes there
    OpenedInput whole(record, through_pipe);
    ReadOutcome outcome = read_header(&whole);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(whole.header.nr_pt, 3);
    // The block lies inside the 512 bytes: found again from offset 0.
    EXPECT_EQ(seek_block(&whole).status, 1);
    EXPECT_EQ(remaining_bytes(whole.input.get()), "abc");
  }
}

TEST(ReadHeaderValues, AnEmptyFileOrADirectoryHasNoHeader) {
  OpenedInput empty("");
  EXPECT_EQ(read_header(&empty).console, HEADER_READ);
  ScratchFolder scratch;
  OpenedInput directory("");
  // Where a folder can be opened, reading from it fails, and the gathering loop treats that like
  // an end of file.
  directory.input->file = ScopedFile(open_input_file(scratch.folder.c_str()));
  if (!directory.input->file.is_open()) GTEST_SKIP() << "folders do not open as files on Windows";
  EXPECT_EQ(read_header(&directory).console, HEADER_READ);
}

TEST(ReadHeaderValues, KeywordsCountOnlyBeforeByte511AndTheFirstNul) {
  std::string late = std::string(500, ' ') + HEADER;  // NR_PT lies past byte 511
  OpenedInput past_limit(late + "#13abc");
  EXPECT_EQ(read_header(&past_limit).console, NOT_XKW);

  std::string record = make_record(HEADER, "abc");
  // The NUL leaves an empty header text in a block that is still whole, so the format message is
  // due, not the read message.
  record.insert(0, 1, '\0');
  OpenedInput after_nul(record);
  ReadOutcome outcome = read_header(&after_nul);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console, NOT_XKW);
}

// The count is truncated before it is compared, so 1500.99 counts as 1500. A negative count is
// accepted without a notice.
TEST(ReadHeaderValues, AnnouncesOnlyCountsAbove1500) {
  const std::pair<const char*, std::string> cases[] = {
      {"NR_PT 1500", ""}, {"NR_PT 1501", LONG_RUN}, {"NR_PT 1500.99", ""}, {"NR_PT -5000", ""}};
  for (const auto& [count, notice] : cases) {
    OpenedInput opened(
        make_record(std::string("XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;") + count, ""));
    ReadOutcome outcome = read_header(&opened);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console, notice) << count;
  }
}

TEST(SeekSampleBlock, TakesTheFirstMarkAndSkipsTheLengthDigits) {
  struct Case {
    std::string tail;  // the bytes after the header text and its padding
    int status;
    std::string console;
    std::string samples;
  };
  // In the first row '3' makes the reader skip "123". '/' is one below '0' and gives -1, and \xff
  // read as signed gives -1 - 48 = -49, so neither skips a byte. "#312" asks for three digits and
  // has two.
  const Case cases[] = {
      {"#3123xyz", 1, "", "xyz"},
      {"#0xyz", 1, "", "xyz"},  // no length digits
      {"#/xyz", 1, "", "xyz"},  // a count below '0' skips nothing
      {"#\xff"
       "xyz",
       1, "", "xyz"},               // nor does a negative code
      {"#9123456789", 1, "", ""},   // exactly the digits, then the end
      {"#", 0, INPUT_READ, ""},     // the end right after the mark
      {"#312", 0, INPUT_READ, ""},  // the end inside the length digits
      {"no mark at all", 0, INPUT_READ, ""},
  };
  for (const Case& c : cases) {
    OpenedInput opened(HEADER + std::string(512, ' ') + c.tail);
    ASSERT_EQ(read_header(&opened).status, 1);
    ReadOutcome outcome = seek_block(&opened);
    EXPECT_EQ(outcome.status, c.status) << c.tail;
    EXPECT_EQ(outcome.console, c.console) << c.tail;
    if (c.status == 1) {
      EXPECT_EQ(remaining_bytes(opened.input.get()), c.samples) << c.tail;
    }
  }
}

// The search starts at offset 0, where read_header_values sets the position, and not behind the
// header block.
TEST(SeekSampleBlock, AMarkInsideTheHeaderTextCounts) {
  OpenedInput opened(make_record("TITLE #2" + HEADER, "abc"));
  ASSERT_EQ(read_header(&opened).status, 1);
  ASSERT_EQ(seek_block(&opened).status, 1);
  // "#2" takes the next two bytes, "XI", as length digits; the samples start at "NCR".
  EXPECT_EQ(remaining_bytes(opened.input.get()).substr(0, 3), "NCR");
}

TEST(SeekSampleBlock, FindsTheMarkAtTheFirstByteAndAtEveryReadBoundary) {
  // The very first byte: "#0" leaves the samples starting with the header text itself.
  OpenedInput first(make_record("#0" + HEADER, ""));
  ASSERT_EQ(read_header(&first).status, 1);
  ASSERT_EQ(seek_block(&first).status, 1);
  EXPECT_EQ(remaining_bytes(first.input.get()).substr(0, 5), "XINCR");
  // The last byte of the first read, the first of the second, and the one after it.
  for (std::size_t offset : {INPUT_BUFFER_SIZE - 1, INPUT_BUFFER_SIZE, INPUT_BUFFER_SIZE + 1}) {
    // With the mark at the buffer's last byte, the '1' after it has to come from a refill; one
    // byte later, the whole first buffer is searched in vain. '1' then skips the '2', leaving
    // "ab".
    std::string bytes = HEADER + std::string(offset - HEADER.size(), ' ') + "#12ab";
    ASSERT_EQ(bytes.find('#'), offset);
    OpenedInput opened(bytes);
    ASSERT_EQ(read_header(&opened).status, 1);
    ASSERT_EQ(seek_block(&opened).status, 1) << offset;
    EXPECT_EQ(remaining_bytes(opened.input.get()), "ab") << offset;
  }
}

// Three full buffers hold no mark, so the search must drop each one and refill repeatedly.
TEST(SeekSampleBlock, FindsAMarkFarBeyondTheFirstBuffer) {
  std::string bytes = HEADER + std::string(3 * INPUT_BUFFER_SIZE + 7, ' ') + "#12ab";
  OpenedInput opened(bytes);
  ASSERT_EQ(read_header(&opened).status, 1);
  ASSERT_EQ(seek_block(&opened).status, 1);
  EXPECT_EQ(remaining_bytes(opened.input.get()), "ab");
}

}  // namespace
}  // namespace wfconv
