#include "csv/sample_rows.h"

#include <cstdint>
#include <memory>

#include "csv/row_text.h"
#include "platform/heap_block.h"

namespace wfconv {
namespace {

constexpr const char* READ_DATA_MESSAGE = "*** Error - read data points.\n";
constexpr const char* WRITE_OUTPUT_MESSAGE = "*** Error - writing output file.\n";
// The header block's message, the same text when the rows' memory cannot be had.
constexpr const char* ROWS_MEMORY_MESSAGE = "*** Error - unable to allocate memory?\n";

static_assert(OrderedJobs::MOST_THREADS <= MOST_OUTPUT_BUFFERS, "a buffer for every thread");
static_assert(OrderedJobs::MOST_THREADS + 3 <= OrderedJobs::MOST_JOBS, "every block one job");

// How the rows ended, before the output is finished.
enum class RowsEnd { COMPLETE, INPUT_SHORT, NO_MEMORY };
struct RowsRun {
  RowsEnd end = RowsEnd::COMPLETE;
  std::uint64_t short_block = 0;  // INPUT_SHORT: the block in which the input ended
};

// One job of the pool: a block of rows, from its cut to its write. The driver fills in the
// samples and where the block starts; the format step the text, in its thread's scratch; the
// commit step the outcome.
struct RowBlock {
  HeapArray<unsigned char> samples;  // rows_in_block * STEP bytes
  std::int64_t first_index = 0;
  std::size_t rows = 0;
  const char* text = nullptr;
  std::size_t length = 0;  // the bytes of text
  bool written = false;
};

// A pool thread's own: the output buffer it formats each of its blocks into and writes from.
// Touched by that thread alone.
struct WorkerScratch {
  char* text = nullptr;
  // Set once a write of this thread's failed or was dropped: the buffer may then hold what the
  // failed request did not send, and nothing after it is written, so nothing more is formatted.
  bool stopped = false;
};

// What the jobs share: the layout, read by every format step, the threads' scratch, and the
// output, written by the commit steps one at a time, in the order of the file.
template <typename Layout>
struct RowWork {
  RowWork(const Layout& rows, OutputFile* csv) : layout(rows), output(csv) {}

  const Layout layout;
  WorkerScratch scratch[OrderedJobs::MOST_THREADS];
  const CommitTurn* turn = nullptr;  // the pool's, set before any job is submitted
  OutputFile* const output PT_GUARDED_BY(turn);
};

// Formats the block's rows from its first index on, in runs of ROW_BLOCK_SIZE, into the
// scratch of the thread that runs it.
template <typename Layout>
void format_block(void* context, void* job, std::size_t worker) {
  auto& work = *static_cast<RowWork<Layout>*>(context);
  RowBlock& block = *static_cast<RowBlock*>(job);
  WorkerScratch& mine = work.scratch[worker];
  block.text = mine.text;
  block.length = 0;
  if (mine.stopped) return;
  Layout layout = work.layout.at(block.first_index);
  std::int64_t i = block.first_index;
  const unsigned char* from = block.samples.get();
  char* out = mine.text;
  for (std::size_t left = block.rows; left > 0;) {
    std::size_t now = left < ROW_BLOCK_SIZE ? left : ROW_BLOCK_SIZE;
    out = layout.put_rows(out, i, from, now);
    i += static_cast<std::int64_t>(now) * Layout::STEP;
    from += now * Layout::STEP;
    left -= now;
  }
  block.length = static_cast<std::size_t>(out - mine.text);
}

// Writes the block as the file's next one; the pool commits the blocks in the order of the file.
template <typename Layout>
void commit_block(void* context, void* job, std::size_t worker) {
  auto& work = *static_cast<RowWork<Layout>*>(context);
  RowBlock& block = *static_cast<RowBlock*>(job);
  work.turn->assert_held();
  block.written = work.output->write_block(block.text, block.length);
  if (!block.written) work.scratch[worker].stopped = true;
}

// Cuts the rows into blocks (as many rows as surely fit one buffer, with the row reserve at its
// end: the rule depends on the record and the buffer size alone) and submits each to the pool in
// the order of the file, stopping at the first block that ends the input early or once a block
// has failed to be written. Every block submitted is written, or dropped after a failed write,
// by the time this returns.
template <typename Layout>
RowsRun write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, const Layout& layout,
                   const RowTuning& tuning) {
  static_assert(Layout::LONGEST_ROW + FIELD_COPY_SIZE <= MAX_ROW_SIZE, "a row fits its reserve");
  static_assert(SMALLEST_OUTPUT_BUFFER > 2 * MAX_ROW_SIZE, "a block holds a row and its reserve");
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  const std::int64_t total_rows = (std::int64_t{nr_pt} + Layout::STEP - 1) / Layout::STEP;
  const std::size_t buffer_size = bounded_output_buffer(tuning.buffer_size);
  const std::size_t rows_in_block = rows_per_block(buffer_size, layout.longest_row(nr_pt));
  const auto block_rows = static_cast<std::int64_t>(rows_in_block);
  const auto total_blocks = static_cast<std::uint64_t>((total_rows + block_rows - 1) / block_rows);

  const bool automatic = tuning.threads == RowTuning::AUTOMATIC;
  const unsigned cores =
      automatic && total_blocks > FEW_JOBS ? tuning.free_cores(tuning.free_cores_context) : 0;
  std::size_t threads = threads_to_start(tuning.threads, cores, total_blocks, Layout::LIGHT);

  // What the one-thread way needs comes first, so that threads never take the memory it would
  // have had: one output buffer and one block's samples, then a buffer for each other thread and
  // samples for two blocks more than threads, so that a block is always cut and waiting when a
  // thread has written its own; each as far as the system gives them, then the threads.
  RowsRun run;
  RowWork<Layout> work(layout, output);
  RowBlock blocks[OrderedJobs::MOST_THREADS + 3];
  const std::size_t buffers = output->start(buffer_size, threads == 0 ? 1 : threads);
  for (std::size_t k = 0; k < buffers; ++k) work.scratch[k].text = output->take_buffer();
  const std::size_t wanted_slots = threads == 0 ? 1 : threads + 3;
  std::size_t slots = buffers == 0 ? 0 : wanted_slots;
  for (std::size_t k = 0; k < slots; ++k) {
    blocks[k].samples = take_heap_array<unsigned char>(rows_in_block * step);
    if (blocks[k].samples == nullptr) slots = k;
  }
  if (slots == 0) {
    run.end = RowsEnd::NO_MEMORY;
    return run;
  }
  if (threads > buffers) threads = buffers;
  if (threads + 1 > slots) threads = slots - 1;

  PoolTuning pool_tuning;
  pool_tuning.clock = tuning.clock;
  if (automatic) {
    pool_tuning.free_cores = tuning.free_cores;
    pool_tuning.free_cores_context = tuning.free_cores_context;
  }
  OrderedJobs pool(&format_block<Layout>, &commit_block<Layout>, &work, pool_tuning);
  work.turn = pool.commit_turn();
  pool.start(threads, tuning.starter);

  std::int64_t next_index = 0;
  for (std::uint64_t sequence = 0; next_index < nr_pt; ++sequence) {
    RowBlock& block = blocks[sequence % slots];
    if (sequence >= slots) {
      // The block's last job must be written; when it is not, waits until the next one is too,
      // so that this thread wakes once for two blocks.
      const std::uint64_t needed = sequence - slots + 1;
      if (pool.jobs_committed() < needed) {
        pool.wait_until_committed(slots >= 3 ? needed + 1 : needed);
      }
      if (!block.written) break;  // nothing is written after a failed write
    }
    const std::int64_t rows_left =
        (std::int64_t{nr_pt} - next_index + Layout::STEP - 1) / Layout::STEP;
    std::size_t rows = rows_left < block_rows ? static_cast<std::size_t>(rows_left) : rows_in_block;
    const std::size_t got = input_take_samples(input, block.samples.get(), rows * step);
    if (got < rows * step) {
      run.end = RowsEnd::INPUT_SHORT;
      run.short_block = sequence;
      rows = got / step;
    }
    if (rows > 0) {
      block.first_index = next_index;
      block.rows = rows;
      pool.submit(&block);
      next_index += static_cast<std::int64_t>(rows) * Layout::STEP;
    }
    if (run.end == RowsEnd::INPUT_SHORT) break;
  }
  pool.finish();
  return run;
}

// Prints the one message for how the rows ended and how the output was finished, and returns the
// status.
int report_rows(const RowsRun& run, const OutputFile& output, bool finished, std::FILE* console) {
  if (run.end == RowsEnd::NO_MEMORY) {
    std::fputs(ROWS_MEMORY_MESSAGE, console);
    return 0;
  }
  // An input that ended early is reported unless a block wholly before the one it ended in had
  // failed to be written. The failed write of that last block's complete rows is then not
  // reported, as a buffered stream's closing flush after a failed run would not be.
  if (run.end == RowsEnd::INPUT_SHORT &&
      !(output.failed() && output.blocks_written() < run.short_block)) {
    std::fputs(READ_DATA_MESSAGE, console);
    return 0;
  }
  if (output.failed() || !finished) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  return 1;
}

template <typename Layout>
int write_and_finish(InputFile* input, OutputFile* output, std::int32_t nr_pt, const Layout& layout,
                     const RowTuning& tuning, std::FILE* console) {
  const RowsRun run = write_rows(input, output, nr_pt, layout, tuning);
  const bool finished = output->finish();
  return report_rows(run, *output, finished, console);
}

}  // namespace

int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, const RowTuning& tuning, std::FILE* console) {
  if (header.nr_pt <= 0) return report_rows({}, *output, output->finish(), console);
  HeapObject<SampleTexts> texts = take_heap_object<SampleTexts>();
  if (texts == nullptr) {
    RowsRun no_memory;
    no_memory.end = RowsEnd::NO_MEMORY;
    return report_rows(no_memory, *output, output->finish(), console);
  }
  const std::int32_t nr_pt = header.nr_pt;
  if (unscaled) {
    fill_raw_texts(texts.get());
    if (header.envelope)
      return write_and_finish(input, output, nr_pt, RawRows<2>{{}, *texts}, tuning, console);
    return write_and_finish(input, output, nr_pt, RawRows<1>{{}, *texts}, tuning, console);
  }
  fill_voltage_texts(texts.get(), header);
  if (header.envelope) {
    return write_and_finish(input, output, nr_pt, ScaledRows<2>{{header, {}}, *texts}, tuning,
                            console);
  }
  return write_and_finish(input, output, nr_pt, ScaledRows<1>{{header, {}}, *texts}, tuning,
                          console);
}

}  // namespace wfconv
