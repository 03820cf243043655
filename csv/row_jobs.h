// The rows' jobs for the pool (pool/ordered_jobs.h), as the driver in sample_rows.cc hands them
// out: a block of rows is one job, formatted into the buffer of the thread that runs it and
// committed as the file's next block; and the memory a run's plan asks for, the one-thread way's
// first. Internal to the rows' driver.

#ifndef WFCONV_CSV_ROW_JOBS_H_
#define WFCONV_CSV_ROW_JOBS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "csv/output_file.h"
#include "csv/row_text.h"
#include "platform/heap_block.h"
#include "pool/ordered_jobs.h"
#include "pool/thread_policy.h"

namespace wfconv {

// One job: a block of rows, from its cut to its commit. The driver fills in the samples and where
// the block starts; the format step the text, in its thread's buffer.
struct RowBlock {
  unsigned char* samples = nullptr;  // rows_in_block * STEP bytes of RowMemory's
  std::int64_t first_index = 0;
  std::size_t rows = 0;
  const char* text = nullptr;
  std::size_t length = 0;  // the bytes of text
};

// How the run's memory is taken: from the heap with a call that returns null when it cannot be
// had (heap_block.h), or with a test's call, which gets its own context.
struct MemorySource {
  void* (*take)(void* context, std::size_t size) = &take_on_platform;
  void* context = nullptr;

  static void* take_on_platform(void*, std::size_t size) { return std::malloc(size); }
};

// The memory of a run: an output buffer for each pool thread (one for the calling thread when it
// works alone) and the samples of each job slot. Held until the output is finished, as a failed
// block's buffer holds what finish() sends once more.
struct RowMemory {
  HeapArray<char> buffers[MOST_POOL_THREADS];
  char* carry = nullptr;  // the output's carry, in the first buffer's memory after its bytes
  HeapArray<unsigned char> samples[MOST_JOB_SLOTS];
  RowBlock blocks[MOST_JOB_SLOTS];
};

// Takes what `plan` asks for, each piece as far as the system gives it: first the one-thread way's
// needs, one buffer of buffer_size bytes followed by carry_size bytes for the output's carry
// (OutputFile::carry_tails_in) and one block of block_samples bytes, so that threads never take
// the memory it would have had; then the other threads' buffers, then the other slots. Returns
// the plan cut to what was had (plan_within), or a plan of no slot when not even the one-thread
// way's needs were had.
StartPlan take_row_memory(const StartPlan& plan, std::size_t buffer_size, std::size_t block_samples,
                          RowMemory* memory, MemorySource source = {}, std::size_t carry_size = 0);

// What the jobs share: the layout, read by every format step, each thread's buffer (filled in by
// the driver before the pool starts; formatted into and written from by the thread it belongs to,
// or by the calling thread when no pool thread serves), and the output, written by the commit
// steps one at a time, in the order of the file.
template <typename Layout>
struct RowWork {
  RowWork(const Layout& rows, OutputFile* csv) : layout(rows), output(csv) {}

  const Layout layout;
  std::uint64_t rows_expected = 0;  // the record's rows, for the output's expected size
  char* buffers[MOST_POOL_THREADS] = {};
  const CommitTurn* turn = nullptr;  // the pool's, set before any job is submitted
  OutputFile* const output WFCONV_PT_GUARDED_BY(turn);
};

// Asks the output whether a write has failed: the one call it takes outside the commit turn.
inline bool write_has_failed(const OutputFile* output) {
  return output->failed();
}

// Formats the block's rows from its first index on, in runs of ROW_BLOCK_SIZE, into the buffer of
// the thread that runs it. Once a write has failed nothing more is written, so nothing more is
// formatted: the buffer of the thread whose write failed holds what finish() sends once more.
template <typename Layout>
void format_block(void* context, void* job, std::size_t worker) {
  auto& work = *static_cast<RowWork<Layout>*>(context);
  RowBlock& block = *static_cast<RowBlock*>(job);
  char* const text = work.buffers[worker];
  block.text = text;
  block.length = 0;
  if (write_has_failed(work.output)) return;
  Layout layout = work.layout.at(block.first_index);
  std::int64_t i = block.first_index;
  const unsigned char* from = block.samples;
  char* out = text;
  for (std::size_t left = block.rows; left > 0;) {
    std::size_t now = left < ROW_BLOCK_SIZE ? left : ROW_BLOCK_SIZE;
    out = layout.put_rows(out, i, from, now);
    i += static_cast<std::int64_t>(now) * Layout::STEP;
    from += now * Layout::STEP;
    left -= now;
  }
  block.length = static_cast<std::size_t>(out - text);
}

// The CSV's expected size once `bytes` bytes hold its first `rows` rows of `rows_expected`: what
// those took a row for the rows still to come, less an eighth of that, so that a whole CSV almost
// always ends beyond it. Room reserved up to there is then all used, and nothing has to be given
// back: giving back is what costs, with many conversions at once (OutputFile::expect_size).
inline std::uint64_t expected_csv_size(std::uint64_t bytes, std::uint64_t rows,
                                       std::uint64_t rows_expected) {
  if (rows == 0 || rows >= rows_expected) return bytes;
  const std::uint64_t to_come = bytes / rows * (rows_expected - rows);
  return bytes + to_come / 8 * 7;
}

// Writes the block as the file's next one; the pool commits the blocks in the order of the file.
// Before the first block goes, and whenever the file's bytes reach the room reserved, tells the
// output the CSV's expected size from the blocks so far: each time nearer the whole.
template <typename Layout>
void commit_block(void* context, void* job, std::size_t) {
  auto& work = *static_cast<RowWork<Layout>*>(context);
  RowBlock& block = *static_cast<RowBlock*>(job);
  work.turn->assert_held();
  const std::uint64_t through = work.output->bytes_taken() + block.length;
  if (through >= work.output->room_end()) {
    const auto rows = static_cast<std::uint64_t>(block.first_index / Layout::STEP) + block.rows;
    work.output->expect_size(expected_csv_size(through, rows, work.rows_expected));
  }
  work.output->write_block(block.text, block.length);
}

}  // namespace wfconv

#endif  // WFCONV_CSV_ROW_JOBS_H_
