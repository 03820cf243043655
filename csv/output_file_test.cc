#include "csv/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "csv/sample_rows.h"
#include "tests/test_support.h"
#ifndef _WIN32
#include "tests/file_room.h"
#endif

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
  // After each block offered: the bytes that had gone out, and blocks_written().
  std::vector<std::pair<std::size_t, std::uint64_t>> steps;
  int first_refused = -1;  // the first block write_block returned false for
  bool failed = false;
  std::uint64_t blocks_written = 0;
  bool finished = false;
};

// Writes pattern(total) in blocks of `block` bytes through one buffer, as the rows' driver does,
// going on after a refused block as a driver whose other threads still hold blocks would; then
// sends the tail (unless the finish is to send it) and finishes. With a grain, the output carries
// the blocks' tails at it.
Outcome write_blocks(const FaultSink& faults, std::size_t total, std::size_t block,
                     std::size_t grain = 0, bool tail_by_finish = false) {
  FaultSink script = faults;
  ScratchFolder scratch;
  const std::string path = scratch.path("out.csv");
  OutputSink sink = script.sink();
  if (grain > 0) sink.grain = grain;
  std::vector<char> carry(grain);
  Outcome outcome;
  const std::string bytes = pattern(total);
  {
    OutputFile output(ScopedFile(open_output_file(path.c_str())), sink);
    if (grain > 0) output.carry_tails_in(carry.data());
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
      outcome.steps.emplace_back(script.written, output.blocks_written());
    }
    if (grain > 0 && !tail_by_finish) output.send_tail();
    outcome.failed = output.failed();
    outcome.blocks_written = output.blocks_written();
    outcome.finished = output.finish();
  }
  outcome.file = testing::read_file(path);
  outcome.requests = script.requests;
  return outcome;
}

// Checks what a run of write_blocks over pattern(total) sent: the sizes of its requests, a file
// that is the first file_size bytes of the pattern, never gapped, and the first block refused.
void expect_sent(const Outcome& outcome, const std::vector<std::size_t>& requests,
                 std::size_t file_size, int first_refused, std::size_t total, const char* name) {
  std::vector<std::size_t> sizes;
  for (const auto& request : outcome.requests) sizes.push_back(request.size);
  EXPECT_EQ(sizes, requests) << name;
  EXPECT_EQ(outcome.file.size(), file_size) << name;
  EXPECT_EQ(outcome.file, pattern(total).substr(0, outcome.file.size())) << name;
  EXPECT_EQ(outcome.first_refused, first_refused) << name;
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
    expect_sent(outcome, c.requests, c.file_size, c.first_refused, total, c.name);
    EXPECT_EQ(outcome.failed, c.first_refused >= 0) << c.name;
    if (c.first_refused >= 0) {
      EXPECT_EQ(outcome.blocks_written, static_cast<std::uint64_t>(c.first_refused)) << c.name;
    }
    EXPECT_EQ(outcome.finished, c.finished) << c.name;
  }
}

TEST(OutputFile, CarriedTailsMakeEveryRequestButTheLastEndOnTheGrain) {
  // Blocks shorter than the grain, longer, many times longer and of its very size: the requests
  // end on multiples of the grain but the last, the file is the blocks' bytes in order, and a
  // block counts as written once its last byte went out, not while its tail waits.
  // The tail goes out as the last request whether send_tail() or the finish sends it.
  const std::size_t grain = 1024;
  for (std::size_t block : {300u, 700u, 1024u, 1500u, 3000u, 5000u}) {
    for (std::size_t total : {std::size_t{100}, std::size_t{10000}, std::size_t{10240}}) {
      for (bool tail_by_finish : {false, true}) {
        const Outcome outcome = write_blocks({}, total, block, grain, tail_by_finish);
        const std::string what = std::to_string(block) + "-byte blocks of " +
                                 std::to_string(total) +
                                 (tail_by_finish ? ", the tail sent by the finish" : "");
        EXPECT_EQ(outcome.file, pattern(total)) << what;
        ASSERT_FALSE(outcome.requests.empty()) << what;
        std::size_t offset = 0;
        for (std::size_t k = 0; k < outcome.requests.size(); ++k) {
          offset += outcome.requests[k].size;
          if (k + 1 < outcome.requests.size()) {
            EXPECT_EQ(offset % grain, 0u) << what << ", request " << k;
          }
        }
        // Short blocks make one request a grain; long ones go out in fewer, from their buffers.
        const std::size_t grains = (total + grain - 1) / grain;
        if (block <= grain) {
          EXPECT_EQ(outcome.requests.size(), grains) << what;
        } else {
          EXPECT_LE(outcome.requests.size(), grains) << what;
        }
        for (std::size_t k = 0; k < outcome.steps.size(); ++k) {
          const std::size_t out = outcome.steps[k].first;
          std::uint64_t whole = 0;  // the blocks that end within what went out
          for (std::size_t end = block; end <= total && end <= out; end += block) ++whole;
          if (out == total) whole = (total + block - 1) / block;
          EXPECT_EQ(outcome.steps[k].second, whole) << what << ", after block " << k;
        }
        if (!tail_by_finish) {
          EXPECT_EQ(outcome.blocks_written, (total + block - 1) / block) << what;
        }
        EXPECT_TRUE(outcome.finished) << what;
      }
    }
  }
}

TEST(OutputFile, AFailedCarriedRequestEndsTheWritingAndIsSentOnceMore) {
  // 700-byte blocks carried at a grain of 1024: block 0 waits; block 1's head completes the first
  // request; block 2's the second. A failure there leaves block 1 not wholly written, and the
  // failed request's bytes go out once more at the finish: the file is a prefix, never gapped.
  const std::size_t grain = 1024, B = 700, total = 10 * B;
  FaultSink short_then_failing = failing_at(3);
  short_then_failing.short_at = 2;
  short_then_failing.short_size = 100;
  FaultSink every_one_failing;
  every_one_failing.fail_from = 2;
  struct Case {
    const char* name;
    FaultSink faults;
    std::vector<std::size_t> requests;
    std::size_t file_size;
    int first_refused;
    std::uint64_t blocks_written;
  };
  const Case cases[] = {
      {"first request fails", failing_at(1), {1024, 1024}, 1024, 1, 0},
      {"second request fails", failing_at(2), {1024, 1024, 1024}, 2048, 2, 1},
      {"short, then failing", short_then_failing, {1024, 1024, 924, 924}, 2048, 2, 1},
      // The resend fails too: what went out before the failed request stays.
      {"failing from the second on", every_one_failing, {1024, 1024, 1024}, 1024, 2, 1},
      // The tail, sent after the last block, fails: it is the request sent once more.
      {"the tail fails",
       failing_at(7),
       {1024, 1024, 1024, 1024, 1024, 1024, 856, 856},
       total,
       -1,
       8},
  };
  for (const Case& c : cases) {
    const Outcome outcome = write_blocks(c.faults, total, B, grain);
    expect_sent(outcome, c.requests, c.file_size, c.first_refused, total, c.name);
    EXPECT_TRUE(outcome.failed) << c.name;
    EXPECT_EQ(outcome.blocks_written, c.blocks_written) << c.name;
  }
}

// Writes the rows of samples (read from samples_path) as header says into a new csv_path through
// sink, on `threads` pool threads.
RowsResult convert_rows(const std::string& samples_path, const std::string& csv_path,
                        const WaveformHeader& header, bool unscaled, int threads,
                        const OutputSink& sink) {
  std::remove(csv_path.c_str());
  InputFile input;
  input.file = ScopedFile(open_input_file(samples_path.c_str()));
  OutputFile output(ScopedFile(open_output_file(csv_path.c_str())), sink);
  RowTuning tuning;
  tuning.threads = threads;
  return write_sample_rows(&input, &output, header, unscaled, tuning);
}

std::string samples_of(std::size_t count) {
  std::string samples(count, '\0');
  for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<char>(k * 31 % 253);
  return samples;
}

TEST(OutputFile, ARecordsRequestsEndOnTheGrainAndAreTheSameOnEveryThreadCount) {
  // Records of eight grains or more in every layout, on the calling thread alone and on pool
  // threads: the same requests, every one but the last ending on a multiple of WRITE_GRAIN.
  ScratchFolder scratch;
  const std::string samples = scratch.path("samples");
  const std::string csv = scratch.path("out.csv");
  ASSERT_TRUE(testing::write_file(samples, samples_of(300002)));
  for (bool unscaled : {false, true}) {
    for (bool envelope : {false, true}) {
      const WaveformHeader header = testing::example_header(envelope ? 300001 : 300000, envelope);
      const std::string what =
          std::string(unscaled ? "raw" : "scaled") + (envelope ? " envelope" : " single");
      std::vector<std::size_t> reference;
      std::string reference_csv;
      for (int threads : {0, 1, 2, 4, RowTuning::AUTOMATIC}) {
        FaultSink log;
        const RowsResult result = convert_rows(samples, csv, header, unscaled, threads, log.sink());
        const std::string how = what + ", threads " + std::to_string(threads);
        EXPECT_EQ(result.message, nullptr) << how;
        const std::vector<std::size_t> sizes = log.sizes();
        ASSERT_GE(sizes.size(), 8u) << how;
        std::size_t offset = 0;
        for (std::size_t k = 0; k + 1 < sizes.size(); ++k) {
          offset += sizes[k];
          EXPECT_EQ(offset % WRITE_GRAIN, 0u) << how << ", request " << k;
        }
        const std::string written = testing::read_file(csv);
        EXPECT_EQ(offset + sizes.back(), written.size()) << how;
        if (reference.empty()) {
          reference = sizes;
          reference_csv = written;
        } else {
          EXPECT_EQ(sizes, reference) << how;
          EXPECT_TRUE(written == reference_csv) << how;
        }
      }
    }
  }
}

#ifndef _WIN32
// A sink that writes to the file and looks at it before each request: whether the size it shows
// is what the requests wrote, and the most room it held beyond the pages of those bytes. Its
// `fail_at`-th request (from 1) fails as a full disk does.
struct WatchingSink {
  int fail_at = 0;
  int calls = 0;
  long long written = 0;
  bool sizes_as_written = true;
  long long most_ahead = 0;

  static std::ptrdiff_t write(void* context, FileHandle file, const void* data, std::size_t size) {
    auto& self = *static_cast<WatchingSink*>(context);
    ++self.calls;
    struct stat seen {};
    if (::fstat(static_cast<int>(file), &seen) != 0 ||
        static_cast<long long>(seen.st_size) != self.written) {
      self.sizes_as_written = false;
    }
    const long long ahead =
        static_cast<long long>(seen.st_blocks) * 512 - (self.written + 4095) / 4096 * 4096;
    if (ahead > self.most_ahead) self.most_ahead = ahead;
    if (self.calls == self.fail_at) {
      errno = ENOSPC;
      return -1;
    }
    const std::ptrdiff_t result = write_to_file(file, data, size);
    if (result > 0) self.written += result;
    return result;
  }
  OutputSink sink() {
    OutputSink watching;
    watching.write = &write;
    watching.context = this;
    return watching;
  }
};

using testing::room_beyond_size;

TEST(OutputFile, RoomReservedAheadIsGivenBackOnEveryEnd) {
  // A record of 4 MB of rows on the scratch folder's file system: where reserving pays there,
  // most of the room is held from the first block on, the file's size untouched by it; and
  // whether the rows were converted, a write failed or the input ended short, nothing is left
  // reserved.
  ScratchFolder scratch;
  const std::string samples = scratch.path("samples");
  const std::string csv = scratch.path("out.csv");
  const std::size_t count = 300000;
  const std::string all = samples_of(count);
  {
    ScopedFile probe(open_output_file(csv.c_str()));
    if (!reserving_space_pays(probe.get())) {
      GTEST_SKIP() << "the scratch folder's file system takes no reservation here";
    }
  }
  const WaveformHeader header = testing::example_header(static_cast<std::int32_t>(count), false);
  struct Case {
    const char* name;
    std::size_t samples;
    int fail_at;
    const char* message;
  };
  const Case cases[] = {
      {"converted", count, 0, nullptr},
      {"a failed write", count, 3, WRITE_OUTPUT_MESSAGE},
      {"a short input", count / 3, 0, READ_DATA_MESSAGE},
  };
  for (const Case& c : cases) {
    for (int threads : {0, 3}) {
      const std::string what = std::string(c.name) + ", threads " + std::to_string(threads);
      ASSERT_TRUE(testing::write_file(samples, all.substr(0, c.samples)));
      WatchingSink watch;
      watch.fail_at = c.fail_at;
      const RowsResult result = convert_rows(samples, csv, header, false, threads, watch.sink());
      EXPECT_STREQ(result.message, c.message) << what;
      EXPECT_TRUE(watch.sizes_as_written) << what << ": the reservation showed in the size";
      EXPECT_GE(watch.most_ahead, 3000000) << what << ": nothing reserved for the rows";
      EXPECT_EQ(room_beyond_size(csv), 0) << what << ": room left reserved";
    }
  }
  // An output destroyed without its finish gives its room back too.
  {
    OutputFile output(ScopedFile(open_output_file(csv.c_str())));
    output.expect_size(8 * 1024 * 1024);
    EXPECT_TRUE(output.write_block("0,1\r\n", 5));
    EXPECT_GE(room_beyond_size(csv), 4 * 1024 * 1024) << "not reserved";
  }
  EXPECT_EQ(room_beyond_size(csv), 0) << "room left reserved by a destroyed output";
  // A small CSV is not worth the calls.
  std::remove(csv.c_str());
  OutputFile small(ScopedFile(open_output_file(csv.c_str())));
  small.expect_size(RESERVED_FROM - 1);
  EXPECT_TRUE(small.write_block("0,1\r\n", 5));
  EXPECT_EQ(room_beyond_size(csv), 0) << "a small CSV reserved for";
}

TEST(OutputFile, NothingIsReservedOnTmpfs) {
  // tmpfs would fill memory with zeroes for the room before a byte is written: a record's output
  // there holds no room at its first request.
  struct stat shm {};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) GTEST_SKIP() << "no /dev/shm";
  ScratchFolder scratch("/dev/shm");
  const std::string samples = scratch.path("samples");
  const std::string csv = scratch.path("out.csv");
  ASSERT_TRUE(testing::write_file(samples, samples_of(300000)));
  WatchingSink watch;
  const RowsResult result =
      convert_rows(samples, csv, testing::example_header(300000, false), false, 0, watch.sink());
  EXPECT_EQ(result.message, nullptr);
  EXPECT_LT(watch.most_ahead, 1000000) << "room reserved on tmpfs";
  EXPECT_EQ(room_beyond_size(csv), 0);
}
#endif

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
