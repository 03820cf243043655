#include "csv/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace wfconv {
namespace {

using testing::ScratchFolder;

// What the write seam does with each call, numbered from 1.
struct Faults {
  int fail_at = 0;   // this call fails as a full disk does
  int short_at = 0;  // this call writes short_size bytes at most
  std::size_t short_size = 0;
  int interrupted_at = 0;        // this call is cut short by a signal before writing anything
  bool nothing_written = false;  // every call writes nothing
  bool close_fails = false;
};

// The faults, and what the seam saw.
struct WriteScript {
  Faults faults;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> requests;  // size, result
};

std::ptrdiff_t scripted_write(void* context, FileHandle file, const void* data, std::size_t size) {
  WriteScript& script = *static_cast<WriteScript*>(context);
  const Faults& faults = script.faults;
  const int call = static_cast<int>(script.requests.size()) + 1;
  std::ptrdiff_t result = 0;
  if (call == faults.fail_at) {
    errno = ENOSPC;
    result = -1;
  } else if (call == faults.interrupted_at) {
    errno = EINTR;
    result = -1;
  } else if (!faults.nothing_written) {
    std::size_t allowed =
        call == faults.short_at && size > faults.short_size ? faults.short_size : size;
    result = testing::write_at_most(file, data, size, allowed);
  }
  script.requests.emplace_back(size, result);
  return result;
}

bool scripted_close(void* context, FileHandle file) {
  return close_file(file) && !static_cast<WriteScript*>(context)->faults.close_fails;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k % 23);
  return bytes;
}

struct Outcome {
  std::string file;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> requests;
  int first_refused = -1;  // the first block write_block returned false for
  bool failed = false;
  std::uint64_t blocks_written = 0;
  bool finished = false;
};

// Writes pattern(total) in blocks of `block` bytes through one buffer, as the rows' driver does,
// going on after a refused block as a driver whose other threads still hold blocks would; then
// finishes.
Outcome write_blocks(const Faults& faults, std::size_t total, std::size_t block) {
  WriteScript script;
  script.faults = faults;
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  OutputSink sink;
  sink.write = &scripted_write;
  sink.close = &scripted_close;
  sink.context = &script;
  Outcome outcome;
  const std::string bytes = pattern(total);
  {
    OutputFile output(ScopedFile(open_output_file(path.c_str())), sink);
    std::vector<char> first(block), second(block);
    char* buffers[2] = {first.data(), second.data()};
    int number = 0;
    for (std::size_t done = 0; done < total; done += block, ++number) {
      const std::size_t size = total - done < block ? total - done : block;
      // A refused block's buffer is never filled again.
      char* buffer =
          buffers[outcome.first_refused < 0 ? number % 2 : (outcome.first_refused + 1) % 2];
      bytes.copy(buffer, size, done);
      if (!output.write_block(buffer, size) && outcome.first_refused < 0)
        outcome.first_refused = number;
    }
    outcome.failed = output.failed();
    outcome.blocks_written = output.blocks_written();
    outcome.finished = output.finish();
  }
  outcome.file = testing::read_file(path);
  outcome.requests = script.requests;
  return outcome;
}

TEST(OutputFile, EveryBlockIsOneRequestOfItsOwnSize) {
  for (std::size_t block : {1000u, 700u, 513u, 300u}) {
    const Outcome outcome = write_blocks({}, 10000, block);
    EXPECT_EQ(outcome.file, pattern(10000)) << block;
    ASSERT_EQ(outcome.requests.size(), (10000 + block - 1) / block) << block;
    for (std::size_t k = 0; k < outcome.requests.size(); ++k) {
      const std::size_t size = 10000 - k * block < block ? 10000 - k * block : block;
      EXPECT_EQ(outcome.requests[k].first, size) << "block " << block << ", request " << k;
    }
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.blocks_written, outcome.requests.size());
  }
}

TEST(OutputFile, AFailedRequestEndsTheWritingAndIsSentOnceMoreAtTheFinish) {
  const std::size_t B = 1000;  // bytes of a block
  const std::size_t total = 5 * B + 123;
  struct Case {
    const char* name;
    Faults faults;
    std::vector<std::size_t> requests;  // the sizes asked for, the resend at the finish included
    std::size_t file_size;              // the prefix of the CSV that reaches the file
    int first_refused;
    bool finished;
  };
  const Case cases[] = {
      {"every write goes out", {}, {B, B, B, B, B, 123}, total, -1, true},
      // The failed request's bytes go out once more at the finish, and here they reach it.
      {"second write fails", {2, 0, 0, 0, false, false}, {B, B, B}, 2 * B, 1, true},
      {"last write fails", {6, 0, 0, 0, false, false}, {B, B, B, B, B, 123, 123}, total, 5, true},
      // A short write is repeated for what it left; the failed repeat's rest goes at the finish.
      {"short, then failing",
       {3, 2, 100, 0, false, false},
       {B, B, B - 100, B - 100},
       2 * B,
       1,
       true},
      // A request that writes nothing is a failure, not asked again and again.
      {"nothing written", {0, 0, 0, 0, true, false}, {B, B}, 0, 0, false},
      {"close fails", {0, 0, 0, 0, false, true}, {B, B, B, B, B, 123}, total, -1, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = write_blocks(c.faults, total, B);
    std::vector<std::size_t> sizes;
    for (const auto& request : outcome.requests) sizes.push_back(request.first);
    EXPECT_EQ(sizes, c.requests) << c.name;
    EXPECT_EQ(outcome.file.size(), c.file_size) << c.name;
    EXPECT_EQ(outcome.file, pattern(total).substr(0, outcome.file.size())) << c.name;
    EXPECT_EQ(outcome.first_refused, c.first_refused) << c.name;
    EXPECT_EQ(outcome.failed, c.first_refused >= 0) << c.name;
    if (c.first_refused >= 0) {
      EXPECT_EQ(outcome.blocks_written, static_cast<std::uint64_t>(c.first_refused)) << c.name;
    }
    EXPECT_EQ(outcome.finished, c.finished) << c.name;
  }
}

TEST(OutputFile, AnInterruptedRequestIsAskedAgain) {
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no signal interrupts a Windows write";
  Faults faults;
  faults.interrupted_at = 2;
  const Outcome outcome = write_blocks(faults, 2500, 1000);
  EXPECT_EQ(outcome.file, pattern(2500));
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.requests.size(), 4u);  // the interrupted one once more
}

TEST(OutputFile, BuffersStayWithinTheirBoundsAndAFinishedOutputHasNothingLeft) {
  EXPECT_EQ(bounded_output_buffer(1), SMALLEST_OUTPUT_BUFFER);
  EXPECT_EQ(bounded_output_buffer(1000), 1000u);
  EXPECT_EQ(bounded_output_buffer(OUTPUT_BUFFER_SIZE * 2), OUTPUT_BUFFER_SIZE);
  ScratchFolder scratch;
  OutputFile output(ScopedFile(open_output_file(scratch.path("out.csv").c_str())));
  EXPECT_TRUE(output.finish());
  EXPECT_TRUE(output.finish()) << "a finished output has nothing left to fail";
}

}  // namespace
}  // namespace wfconv
