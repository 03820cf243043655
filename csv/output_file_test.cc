#include "csv/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace wfconv {
namespace {

using testing::ScratchFolder;

using testing::FaultSink;

FaultSink failing_at(int call) {
  FaultSink faults;
  faults.fail_at = call;
  return faults;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k % 23);
  return bytes;
}

struct Outcome {
  std::string file;
  std::vector<FaultSink::Request> requests;
  int first_refused = -1;  // the first block write_block returned false for
  bool failed = false;
  std::uint64_t blocks_written = 0;
  bool finished = false;
};

// Writes pattern(total) in blocks of `block` bytes through one buffer, as the rows' driver does,
// going on after a refused block as a driver whose other threads still hold blocks would; then
// finishes.
Outcome write_blocks(const FaultSink& faults, std::size_t total, std::size_t block) {
  FaultSink script = faults;
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  const OutputSink sink = script.sink();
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
      EXPECT_EQ(outcome.requests[k].size, size) << "block " << block << ", request " << k;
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
    FaultSink faults;
    std::vector<std::size_t> requests;  // the sizes asked for, the resend at the finish included
    std::size_t file_size;              // the prefix of the CSV that reaches the file
    int first_refused;
    bool finished;
  };
  FaultSink short_then_failing = failing_at(3);
  short_then_failing.short_at = 2;
  short_then_failing.short_size = 100;
  FaultSink nothing_written;
  nothing_written.writes_nothing = true;
  FaultSink close_fails;
  close_fails.close_fails = true;
  const Case cases[] = {
      {"every write goes out", FaultSink(), {B, B, B, B, B, 123}, total, -1, true},
      // The failed request's bytes go out once more at the finish, and here they reach it.
      {"second write fails", failing_at(2), {B, B, B}, 2 * B, 1, true},
      {"last write fails", failing_at(6), {B, B, B, B, B, 123, 123}, total, 5, true},
      // A short write is repeated for what it left; the failed repeat's rest goes at the finish.
      {"short, then failing", short_then_failing, {B, B, B - 100, B - 100}, 2 * B, 1, true},
      // A request that writes nothing is a failure, not asked again and again.
      {"nothing written", nothing_written, {B, B}, 0, 0, false},
      {"close fails", close_fails, {B, B, B, B, B, 123}, total, -1, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = write_blocks(c.faults, total, B);
    std::vector<std::size_t> sizes;
    for (const auto& request : outcome.requests) sizes.push_back(request.size);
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
  FaultSink faults;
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
