#include "csv/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace wfconv {
namespace {

using testing::ScratchFolder;

// What the write seam does with each call, numbered from 1, and what it saw.
struct WriteScript {
  int fail_at = 0;   // this call fails as a full disk does
  int short_at = 0;  // this call writes short_size bytes at most
  std::size_t short_size = 0;
  bool nothing_written = false;  // every call writes nothing
  bool close_fails = false;
  // The writer thread appends; read once the output has finished.
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> requests;  // size, result
};

std::ptrdiff_t scripted_write(void* context, FileHandle file, const WritePiece* pieces,
                              std::size_t count) {
  const std::size_t size = testing::pieces_size(pieces, count);
  WriteScript& script = *static_cast<WriteScript*>(context);
  const int call = static_cast<int>(script.requests.size()) + 1;
  std::ptrdiff_t result = 0;
  if (call == script.fail_at) {
    errno = ENOSPC;
    result = -1;
  } else if (!script.nothing_written) {
    std::size_t allowed =
        call == script.short_at && size > script.short_size ? script.short_size : size;
    result = testing::write_pieces_at_most(file, pieces, count, allowed);
  }
  script.requests.emplace_back(size, result);
  return result;
}

bool scripted_close(void* context, FileHandle file) {
  return close_file(file) && !static_cast<WriteScript*>(context)->close_fails;
}

// Thread starters that count the starts asked for in their context, an int.
bool counting_start(void* starts, ThreadBody body, void* context, SystemThread* started) {
  ++*static_cast<int*>(starts);
  return start_system_thread(body, context, started);
}
bool refused_start(void* starts, ThreadBody, void*, SystemThread*) {
  ++*static_cast<int*>(starts);
  return false;
}

// The ways the blocks reach the file; each must leave the same file and the same requests.
enum class Carrier { WRITER_THREAD, NO_THREAD, THREAD_REFUSED };

struct Outcome {
  std::string file;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> requests;
  bool failure_reported = false;  // by a take, a hand-over or the settle, before finishing
  bool finished = false;
  bool writer = false;
  std::size_t buffers_after_failure = 0;  // taken once a failure was reported
  int thread_starts = 0;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k % 23);
  return bytes;
}

// The scripted write and close, with script as their context.
OutputSink scripted_sink(WriteScript* script) {
  OutputSink sink;
  sink.write = &scripted_write;
  sink.close = &scripted_close;
  sink.context = script;
  return sink;
}

// Settles output unless a failure was met (going false), notes whether a failure was reported
// and whether a buffer was still handed out after it, and finishes.
void settle_and_finish(OutputFile* output, bool going, Outcome* outcome) {
  if (going) going = output->settle();
  outcome->failure_reported = !going;
  if (!going) outcome->buffers_after_failure = output->take_buffer() != nullptr ? 1 : 0;
  outcome->finished = output->finish();
}

// Hands pattern(total) over in blocks of `block` bytes (at most capacity, the buffers' size),
// taking a buffer for each and holding up to `held` at once before handing the oldest over;
// stops at the first failure reported, then settles and finishes.
Outcome write_through(Carrier carrier, WriteScript script, std::size_t total, std::size_t block,
                      std::size_t held, std::size_t capacity) {
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  const OutputSink sink = scripted_sink(&script);
  Outcome outcome;
  ThreadStarter starter;
  starter.start = carrier == Carrier::NO_THREAD        ? nullptr
                  : carrier == Carrier::THREAD_REFUSED ? &refused_start
                                                       : &counting_start;
  starter.context = &outcome.thread_starts;
  const std::string bytes = pattern(total);
  {
    auto output = std::make_unique<OutputFile>(ScopedFile(open_output_file(path.c_str())), sink);
    EXPECT_EQ(output->start(capacity, held + 2, starter), held + 2);
    outcome.writer = output->has_writer();
    std::vector<std::pair<char*, std::size_t>> filled;
    bool going = true;
    for (std::size_t done = 0; going && (done < total || !filled.empty());) {
      if (done < total && filled.size() < held) {
        char* buffer = output->take_buffer();
        going = buffer != nullptr;
        if (!going) break;
        std::size_t size = total - done < block ? total - done : block;
        bytes.copy(buffer, size, done);
        filled.emplace_back(buffer, size);
        done += size;
        continue;
      }
      going = output->hand_over(filled.front().first, filled.front().second);
      filled.erase(filled.begin());
    }
    settle_and_finish(output.get(), going, &outcome);
  }
  outcome.file = testing::read_file(path);
  outcome.requests = script.requests;
  return outcome;
}

// Hands pattern(total) over in blocks of `block` bytes from `threads` threads that take the
// blocks in turn, each filling its buffer and handing it over in its turn, as the rows' workers
// do; each stops at the first failure it meets. Then settles and finishes.
Outcome write_in_turn(WriteScript script, std::size_t total, std::size_t block, std::size_t threads,
                      std::size_t capacity) {
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  const OutputSink sink = scripted_sink(&script);
  Outcome outcome;
  const std::string bytes = pattern(total);
  {
    auto output = std::make_unique<OutputFile>(ScopedFile(open_output_file(path.c_str())), sink);
    EXPECT_EQ(output->start(capacity, threads, ThreadStarter::none()), threads);
    EXPECT_TRUE(output->take_turns());
    EXPECT_TRUE(output->takes_turns());
    std::mutex taking;
    std::size_t done = 0;
    std::uint64_t next = 0;
    bool failed = false;
    auto work = [&] {
      for (;;) {
        char* buffer;
        std::size_t size;
        std::uint64_t sequence;
        {
          std::lock_guard<std::mutex> lock(taking);
          if (failed || done == total) return;
          buffer = output->take_buffer();
          if (buffer == nullptr) {
            failed = true;
            return;
          }
          size = total - done < block ? total - done : block;
          sequence = next++;
          bytes.copy(buffer, size, done);
          done += size;
        }
        std::this_thread::yield();  // so that the blocks reach their turns in any order
        if (!output->hand_over_in_turn(sequence, buffer, size)) {
          std::lock_guard<std::mutex> lock(taking);
          failed = true;
          return;
        }
      }
    };
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads; ++k) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    settle_and_finish(output.get(), !failed, &outcome);
  }
  outcome.file = testing::read_file(path);
  outcome.requests = script.requests;
  return outcome;
}

TEST(OutputFile, EveryBlockIsOneRequestWhoeverWrites) {
  // Blocks of several sizes, the last one shorter: each goes out in one request of its own size,
  // on one thread, on the writer thread and from threads taking turns.
  const std::size_t capacity = 1000;
  for (std::size_t block : {1000u, 700u, 513u, 300u, 100u}) {
    std::vector<std::size_t> sizes;
    for (std::size_t done = 0; done < 10000; done += block) {
      sizes.push_back(10000 - done < block ? 10000 - done : block);
    }
    const Outcome reference = write_through(Carrier::NO_THREAD, {}, 10000, block, 1, capacity);
    ASSERT_EQ(reference.file, pattern(10000)) << block;
    ASSERT_EQ(reference.requests.size(), sizes.size()) << block;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_EQ(reference.requests[k].first, sizes[k]) << "block " << block << ", request " << k;
    }
    const Outcome threaded = write_through(Carrier::WRITER_THREAD, {}, 10000, block, 3, capacity);
    EXPECT_TRUE(threaded.requests == reference.requests) << block;
    const Outcome in_turn = write_in_turn({}, 10000, block, 4, capacity);
    EXPECT_TRUE(in_turn.requests == reference.requests) << block;
    EXPECT_EQ(in_turn.file, reference.file) << block;
  }
}

TEST(OutputFile, EveryCarrierWritesTheSameRequestsAndFile) {
  const std::size_t B = 1000;  // bytes of a block and of a buffer
  // The requests of a clean run, from which a failure's leftovers follow: up to the failed one,
  // which goes out once more at the finish.
  const Outcome clean = write_through(Carrier::NO_THREAD, {}, 5 * B + 123, B, 1, B);
  ASSERT_GE(clean.requests.size(), 5u);
  auto upto = [&](std::size_t n) {
    std::size_t size = 0;
    for (std::size_t k = 0; k < n; ++k) size += clean.requests[k].first;
    return size;
  };
  const int last = static_cast<int>(clean.requests.size());
  struct Case {
    const char* name;
    WriteScript faults;
    std::size_t file_size;  // the complete CSV, or the prefix that reaches the file
    bool failure_reported;
    bool finished;
  };
  const Case cases[] = {
      {"every write goes out", {}, 5 * B + 123, false, true},
      {"second write fails", {2, 0, 0, false, false, {}}, upto(2), true, true},
      // The failed request's bytes go out once more at the finish, which here they reach.
      {"last write fails", {last, 0, 0, false, false, {}}, 5 * B + 123, true, true},
      {"short, then failing", {3, 2, 100, false, false, {}}, upto(2), true, true},
      {"nothing written", {0, 0, 0, true, false, {}}, 0, true, false},
      {"close fails", {0, 0, 0, false, true, {}}, 5 * B + 123, false, false},
  };
  for (const Case& c : cases) {
    for (std::size_t held : {std::size_t{1}, std::size_t{3}}) {
      const std::string name = std::string(c.name) + ", " + std::to_string(held) + " held";
      const Outcome reference =
          write_through(Carrier::NO_THREAD, c.faults, 5 * B + 123, B, held, B);
      EXPECT_FALSE(reference.writer) << name;
      EXPECT_EQ(reference.file.size(), c.file_size) << name;
      EXPECT_EQ(reference.file, pattern(5 * B + 123).substr(0, reference.file.size())) << name;
      EXPECT_EQ(reference.failure_reported, c.failure_reported) << name;
      EXPECT_EQ(reference.finished, c.finished) << name;
      EXPECT_EQ(reference.buffers_after_failure, 0u) << name << ": a buffer after the failure";
      EXPECT_LT(reference.requests.size(), 30u) << name << ": asked again and again";
      for (Carrier carrier : {Carrier::WRITER_THREAD, Carrier::THREAD_REFUSED}) {
        const bool threaded = carrier == Carrier::WRITER_THREAD;
        const std::string how = name + (threaded ? " (writer thread)" : " (refused)");
        const Outcome other = write_through(carrier, c.faults, 5 * B + 123, B, held, B);
        EXPECT_EQ(other.writer, threaded) << how;
        EXPECT_EQ(other.thread_starts, 1) << how;
        EXPECT_EQ(other.file, reference.file) << how;
        EXPECT_TRUE(other.requests == reference.requests) << how;
        EXPECT_EQ(other.finished, reference.finished) << how;
        EXPECT_EQ(other.failure_reported, reference.failure_reported) << how;
        EXPECT_EQ(other.buffers_after_failure, 0u) << how << ": a buffer after the failure";
      }
      // Blocks handed over in turn by several threads, which may reach their turns in any order.
      for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        const std::string how = name + " (" + std::to_string(threads) + " threads in turn)";
        for (int again = 0; again < 20; ++again) {
          const Outcome other = write_in_turn(c.faults, 5 * B + 123, B, threads, B);
          EXPECT_EQ(other.file, reference.file) << how;
          EXPECT_TRUE(other.requests == reference.requests) << how;
          EXPECT_EQ(other.finished, reference.finished) << how;
          EXPECT_EQ(other.failure_reported, reference.failure_reported) << how;
          EXPECT_EQ(other.buffers_after_failure, 0u) << how << ": a buffer after the failure";
        }
      }
    }
  }
}

TEST(OutputFile, TakesTheBuffersMemoryGivesAndNoThreadForOne) {
  ScratchFolder scratch;
  WriteScript script;
  OutputSink sink;
  sink.write = &scripted_write;
  sink.context = &script;
  int thread_starts = 0;
  ThreadStarter counting;
  counting.start = &counting_start;
  counting.context = &thread_starts;
  OutputFile one(ScopedFile(open_output_file(scratch.path("one.csv").c_str())), sink);
  // One buffer, and no writer for it.
  EXPECT_EQ(one.start(OUTPUT_BUFFER_SIZE * 2, 1, counting), 1u);
  EXPECT_EQ(one.capacity(), OUTPUT_BUFFER_SIZE);  // the most
  EXPECT_FALSE(one.has_writer());
  EXPECT_EQ(thread_starts, 0);
  OutputFile many(ScopedFile(open_output_file(scratch.path("many.csv").c_str())), sink);
  EXPECT_EQ(many.start(1, MOST_OUTPUT_BUFFERS + 5, counting), MOST_OUTPUT_BUFFERS);
  EXPECT_EQ(many.capacity(), SMALLEST_OUTPUT_BUFFER);
  EXPECT_TRUE(many.has_writer());
  EXPECT_TRUE(one.finish());
  EXPECT_TRUE(many.finish());
}

}  // namespace
}  // namespace wfconv
