#include "csv/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/test_support.h"

namespace wfconv {
namespace {

using testing::ScratchFolder;

// What the write seam does with each call, numbered from 1.
struct WriteScript {
  int fail_at = 0;   // this call fails as a full disk does
  int short_at = 0;  // this call writes short_size bytes at most
  std::size_t short_size = 0;
  bool nothing_written = false;  // every call writes nothing
  bool close_fails = false;
};

struct WriteRequest {
  std::size_t size;
  std::ptrdiff_t result;
  bool operator==(const WriteRequest& other) const {
    return size == other.size && result == other.result;
  }
};

WriteScript script;
std::vector<WriteRequest> requests;  // the writer thread appends; read once it has stopped
int thread_starts = 0;

std::ptrdiff_t scripted_write(FileHandle file, const void* data, std::size_t size) {
  const int call = static_cast<int>(requests.size()) + 1;
  std::ptrdiff_t result = 0;
  if (call == script.fail_at) {
    errno = ENOSPC;
    result = -1;
  } else if (!script.nothing_written) {
    std::size_t allowed =
        call == script.short_at && size > script.short_size ? script.short_size : size;
    result = write_to_file(file, data, allowed);
  }
  requests.push_back({size, result});
  return result;
}

bool scripted_close(FileHandle file) {
  return close_file(file) && !script.close_fails;
}

std::thread counting_start(ThreadBody body, void* context) {
  ++thread_starts;
  return start_system_thread(body, context);
}

std::thread refused_start(ThreadBody, void*) {
  ++thread_starts;
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// The ways the buffers reach the file; each must leave the same file and the same requests.
// BLOCKS is the hand-over of several formatters: the caller takes buffers and hands them back.
enum class Carrier { WRITER_THREAD, OWN_THREAD, THREAD_REFUSED, BLOCKS };

struct Outcome {
  std::string file;
  std::vector<WriteRequest> requests;
  bool failure_reported = false;  // by a hand-over or the settle, before finishing
  bool finished = false;
  int thread_starts = 0;
};

constexpr std::size_t ROW = 40;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k % 23);
  return bytes;
}

// Writes rows of ROW bytes of pattern(total) as the rows are written: handing the buffer over
// when the next row may not fit, stopping at the first failure; then settles and finishes.
Outcome write_through(Carrier carrier, std::size_t total, std::size_t buffer_size) {
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  OutputCalls calls;
  calls.write = &scripted_write;
  calls.close = &scripted_close;
  calls.buffer_size = buffer_size;
  calls.start_thread = carrier == Carrier::OWN_THREAD       ? nullptr
                       : carrier == Carrier::THREAD_REFUSED ? &refused_start
                                                            : &counting_start;
  requests.clear();
  thread_starts = 0;
  Outcome outcome;
  const std::string bytes = pattern(total);
  {
    auto output = std::make_unique<OutputFile>(ScopedFile(open_output_file(path.c_str())), calls);
    bool going = true;
    if (carrier == Carrier::BLOCKS) {
      EXPECT_TRUE(output->start_blocks(3));
      for (std::size_t done = 0; going && done < total;) {
        char* block = output->take_block_buffer();
        going = block != nullptr;
        std::size_t length = 0;
        for (; going && done < total && output->capacity() - length >= 64; done += ROW) {
          std::size_t size = total - done < ROW ? total - done : ROW;
          bytes.copy(block + length, size, done);
          length += size;
        }
        if (going) going = output->hand_over_block(block, length);
      }
      total = 0;  // all handed over
    }
    for (std::size_t done = 0; going && done < total; done += ROW) {
      if (output->room() < 64) going = output->hand_over();
      if (!going) break;
      std::size_t size = total - done < ROW ? total - done : ROW;
      char* at = output->cursor();
      bytes.copy(at, size, done);
      output->commit(at + size);
    }
    if (going) going = output->settle();
    outcome.failure_reported = !going;
    outcome.finished = output->finish();
  }
  outcome.file = testing::read_file(path);
  outcome.requests = requests;
  outcome.thread_starts = thread_starts;
  return outcome;
}

TEST(OutputFile, EveryCarrierWritesTheSameRequestsAndFile) {
  // The program's buffers, and small ones.
  for (const std::size_t B : {OUTPUT_BUFFER_SIZE, std::size_t{1024}}) {
    const std::size_t FULL = (B - 64) / ROW * ROW + ROW;  // a buffer's bytes at its hand-over
    struct Case {
      const char* name;
      std::size_t total;
      WriteScript faults;
      std::size_t file_size;  // the complete CSV, or the prefix that reaches the file
      bool failure_reported;
      bool finished;
      bool last_request_fails;  // the finishing write on one thread, a block's on several
    };
    const Case cases[] = {
        {"fits one buffer",
         1000 * B / OUTPUT_BUFFER_SIZE,
         {},
         1000 * B / OUTPUT_BUFFER_SIZE,
         false,
         true,
         false},
        {"several buffers", 5 * B + 123, {}, 5 * B + 123, false, true, false},
        // The failed buffer goes out again at the finish; nothing after it ever does.
        {"second write fails", 5 * B, {2, 0, 0, false, false}, 2 * FULL, true, true, false},
        {"last write fails",
         2 * FULL + 500 * B / OUTPUT_BUFFER_SIZE,
         {3, 0, 0, false, false},
         2 * FULL,
         false,
         false,
         true},
        {"short, then failing", 5 * B, {3, 2, 100, false, false}, 2 * FULL, true, true, false},
        {"nothing written", 5 * B, {0, 0, 0, true, false}, 0, true, false, false},
        {"close fails", 3 * B, {0, 0, 0, false, true}, 3 * B, false, false, false},
    };
    for (const Case& c : cases) {
      script = c.faults;
      const std::string name = std::string(c.name) + ", buffers of " + std::to_string(B);
      const Outcome reference = write_through(Carrier::OWN_THREAD, c.total, B);
      EXPECT_EQ(reference.file.size(), c.file_size) << name;
      EXPECT_EQ(reference.file, pattern(c.total).substr(0, reference.file.size())) << name;
      EXPECT_EQ(reference.failure_reported, c.failure_reported) << name;
      EXPECT_EQ(reference.finished, c.finished) << name;
      EXPECT_EQ(reference.thread_starts, 0) << name;
      EXPECT_LT(reference.requests.size(), 20u) << name << ": asked again and again";
      for (Carrier carrier : {Carrier::WRITER_THREAD, Carrier::THREAD_REFUSED}) {
        const char* how = carrier == Carrier::WRITER_THREAD ? " (writer thread)" : " (refused)";
        const Outcome other = write_through(carrier, c.total, B);
        EXPECT_EQ(other.file, reference.file) << name << how;
        EXPECT_TRUE(other.requests == reference.requests) << name << how;
        EXPECT_EQ(other.finished, reference.finished) << name << how;
        // The writer thread may learn of a failure a hand-over later, but before the finish.
        EXPECT_EQ(other.failure_reported, reference.failure_reported) << name << how;
        // A thread is asked for once, when the first buffer fills, and never again once refused.
        EXPECT_EQ(other.thread_starts, c.total > FULL ? 1 : 0) << name << how;
      }
      // Blocks handed over by the caller: the same requests, and the same file. The last block
      // is written by the writer rather than at the finish, so a failure there is reported
      // before the finish, which then sends the failed bytes once more.
      const Outcome blocks = write_through(Carrier::BLOCKS, c.total, B);
      EXPECT_EQ(blocks.thread_starts, 1) << name;
      if (c.last_request_fails) {
        EXPECT_EQ(blocks.file, pattern(c.total)) << name;
        EXPECT_TRUE(blocks.failure_reported) << name;
        EXPECT_TRUE(blocks.finished) << name;
        EXPECT_EQ(blocks.requests.size(), reference.requests.size() + 1) << name;
        continue;
      }
      EXPECT_EQ(blocks.file, reference.file) << name << " (blocks)";
      EXPECT_TRUE(blocks.requests == reference.requests) << name << " (blocks)";
      EXPECT_EQ(blocks.finished, reference.finished) << name << " (blocks)";
      EXPECT_EQ(blocks.failure_reported, reference.failure_reported) << name << " (blocks)";
    }
  }
}

}  // namespace
}  // namespace wfconv
