#include "csv/sample_rows.h"

#include <cstdint>
#include <memory>
#include <new>

#include "csv/row_text.h"

namespace wfconv {
namespace {

constexpr const char* READ_DATA_MESSAGE = "*** Error - read data points.\n";

// The calling thread and the pool's threads, each taking the next block in turn.
constexpr std::size_t MOST_WORKERS = OrderedJobs::MOST_THREADS + 1;
// A record whose CSV takes no more blocks than this is converted on the calling thread alone.
constexpr std::size_t FEW_BLOCKS = 4;
static_assert(MOST_WORKERS <= OrderedJobs::MOST_JOBS, "each worker but the caller is one job");
static_assert(MOST_WORKERS <= MOST_OUTPUT_BUFFERS, "a buffer for each worker");

// What the workers share: the layout and the output, and, under input_mutex, the samples, which
// are read in the order of the file, each block's number, and how the run ended so far.
template <typename Layout>
struct RowWork {
  RowWork(const Layout* rows, OutputFile* csv, InputFile* samples, std::int32_t count,
          std::size_t block)
      : layout(rows), output(csv), nr_pt(count), rows_in_block(block), input(samples) {}

  const Layout* const layout;
  OutputFile* const output;
  const std::int32_t nr_pt;
  const std::size_t rows_in_block;
  // When set, every block goes out in its turn from the worker that formatted it; otherwise one
  // worker alone hands the blocks over. Set before any worker starts.
  bool in_turn = false;

  Mutex input_mutex;
  InputFile* const input PT_GUARDED_BY(input_mutex);
  std::int64_t next_index GUARDED_BY(input_mutex) = 0;
  std::uint64_t next_block GUARDED_BY(input_mutex) = 0;
  bool input_short GUARDED_BY(input_mutex) = false;
  bool failed GUARDED_BY(input_mutex) = false;  // a write failed, or no buffer came after one
  // The workers still taking blocks; one stops when the file is slower than they are, down to
  // FEWEST_WORKERS, or when other work wants the cores, down to the calling thread alone.
  std::size_t taking_blocks GUARDED_BY(input_mutex) = 0;
  // Asked now and then while workers beyond the caller take blocks, when their number was chosen
  // from the free cores; nullptr when it was given.
  unsigned (*free_cores)(void* context) = nullptr;
  void* free_cores_context = nullptr;
};

// What one worker alone touches: the samples of the block it is converting, and its count.
struct RowBlock {
  std::unique_ptr<unsigned char[]> samples;  // rows_in_block * STEP bytes
  bool may_stop = false;        // false for the calling thread, which takes blocks to the end
  std::uint64_t converted = 0;  // blocks this worker has handed over
};

// Workers that keep taking blocks into a slow file: the calling thread and one more, so that one
// formats while the other writes.
constexpr std::size_t FEWEST_WORKERS = 2;
// How often, in blocks of its own, a worker asks whether the machine still has a core free.
constexpr std::uint64_t BUSY_CHECK_BLOCKS = 8;

// Takes the next block's samples, buffer and number while the input is the worker's alone.
// False, with the block untaken, when the rows are all taken or the run has failed.
template <typename Layout>
bool take_block(RowWork<Layout>* work, unsigned char* samples, std::int64_t* first_index,
                std::size_t* rows, char** text, std::uint64_t* sequence)
    EXCLUDES(work->input_mutex) {
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  MutexLock lock(&work->input_mutex);
  if (work->failed || work->input_short || work->next_index >= work->nr_pt) return false;
  const std::int64_t rows_left =
      (std::int64_t{work->nr_pt} - work->next_index + Layout::STEP - 1) / Layout::STEP;
  std::size_t taken = rows_left < static_cast<std::int64_t>(work->rows_in_block)
                          ? static_cast<std::size_t>(rows_left)
                          : work->rows_in_block;
  const std::size_t got = input_take_samples(work->input, samples, taken * step);
  if (got < taken * step) {
    taken = got / step;
    work->input_short = true;
    if (taken == 0) return false;
  }
  // Before the block's number: a number taken is always handed over, so no turn waits forever.
  *text = work->output->take_buffer();
  if (*text == nullptr) {
    work->failed = true;
    return false;
  }
  *first_index = work->next_index;
  *rows = taken;
  *sequence = work->next_block++;
  work->next_index += static_cast<std::int64_t>(taken) * Layout::STEP;
  return true;
}

// Whether this worker, not the calling thread, stops taking blocks now that it has handed over
// `converted` of them, and if so counts it out. Blocks that wait long for their turns mean a file
// slower than the workers: one stops, and the rest keep the file as busy. A machine with no core
// free, as when a batch of conversions started together, gets the cores back one worker at a time.
template <typename Layout>
bool stops_taking_blocks(RowWork<Layout>* work, std::uint64_t converted)
    EXCLUDES(work->input_mutex) {
  const bool slow_file = work->output->turns_wait_long();
  const bool busy = work->free_cores != nullptr && converted % BUSY_CHECK_BLOCKS == 0 &&
                    work->free_cores(work->free_cores_context) == 0;
  if (!slow_file && !busy) return false;
  MutexLock lock(&work->input_mutex);
  if (work->taking_blocks <= (busy ? 1 : FEWEST_WORKERS)) return false;
  --work->taking_blocks;
  work->output->time_turns_anew();
  return true;
}

// Takes blocks until none is left, formats each as the rows from its first index on, in runs of
// ROW_BLOCK_SIZE, and hands it to the output: in its turn, from the cache that has just filled
// it, when the output takes turns.
template <typename Layout>
void convert_blocks(void* context, void* job) {
  auto* work = static_cast<RowWork<Layout>*>(context);
  RowBlock& mine = *static_cast<RowBlock*>(job);
  unsigned char* const samples = mine.samples.get();
  std::int64_t first_index = 0;
  std::size_t rows = 0;
  char* text = nullptr;
  std::uint64_t sequence = 0;
  while (take_block(work, samples, &first_index, &rows, &text, &sequence)) {
    Layout layout = work->layout->at(first_index);
    std::int64_t i = first_index;
    const unsigned char* from = samples;
    char* out = text;
    for (std::size_t left = rows; left > 0;) {
      std::size_t now = left < ROW_BLOCK_SIZE ? left : ROW_BLOCK_SIZE;
      out = layout.put_rows(out, i, from, now);
      i += static_cast<std::int64_t>(now) * Layout::STEP;
      from += now * Layout::STEP;
      left -= now;
    }
    const auto length = static_cast<std::size_t>(out - text);
    const bool sent = work->in_turn ? work->output->hand_over_in_turn(sequence, text, length)
                                    : work->output->hand_over(text, length);
    if (!sent) {
      MutexLock lock(&work->input_mutex);
      work->failed = true;
      return;
    }
    ++mine.converted;
    if (mine.may_stop && stops_taking_blocks(work, mine.converted)) return;
  }
}

// Workers the calling thread starts with on a machine of free cores, itself among them: two
// format while one writes, which keeps the copy into the page cache busy in every layout here.
constexpr std::size_t AUTOMATIC_WORKERS = 3;

// How many workers a conversion takes, the calling thread among them: enough to keep the copy
// into the file busy and no more, on cores that nothing else is using; a machine of one free
// core or none has the caller alone, with a writer thread beside it.
std::size_t workers_for(const RowTuning& tuning) {
  if (tuning.formatters != RowTuning::AUTOMATIC) {
    std::size_t chosen = tuning.formatters < 0 ? 0 : static_cast<std::size_t>(tuning.formatters);
    return chosen < MOST_WORKERS - 1 ? chosen + 1 : MOST_WORKERS;
  }
  unsigned cores = tuning.free_cores(tuning.free_cores_context);
  if (cores <= 1) return 1;
  return AUTOMATIC_WORKERS < cores ? AUTOMATIC_WORKERS : cores;
}

// Cuts the rows into blocks (as many rows as surely fit one buffer, with the row reserve at its
// end: the rule depends on the record alone) and has the workers take them in the order of the
// file, format them and hand them to the output in that order. Failures therefore come out as on
// one thread: a short input after every complete row before it, a failed write before a short
// input met after it, nothing written after a failed write.
template <typename Layout>
int write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, Layout layout,
               const RowTuning& tuning, std::FILE* console) {
  static_assert(Layout::LONGEST_ROW + FIELD_COPY_SIZE <= MAX_ROW_SIZE, "a row fits its reserve");
  static_assert(SMALLEST_OUTPUT_BUFFER > 2 * MAX_ROW_SIZE, "a block holds a row and its reserve");
  if (nr_pt <= 0) return 1;
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  const std::int64_t total_rows = (std::int64_t{nr_pt} + Layout::STEP - 1) / Layout::STEP;
  const std::size_t buffer_size = bounded_output_buffer(tuning.buffer_size);
  const std::size_t rows_in_block = rows_per_block(buffer_size, layout.longest_row(nr_pt));
  const auto block_rows = static_cast<std::int64_t>(rows_in_block);
  const std::int64_t total_blocks = (total_rows + block_rows - 1) / block_rows;

  // What the one-thread way needs comes first, so that threads never take the memory it would
  // have had: the caller's samples, then the output's buffers, then the workers and their
  // samples, each as far as the system gives them.
  const std::size_t wanted_workers =
      total_blocks > static_cast<std::int64_t>(FEW_BLOCKS) ? workers_for(tuning) : 1;
  RowBlock blocks[MOST_WORKERS];
  blocks[0].samples.reset(new (std::nothrow) unsigned char[rows_in_block * step]);
  // Workers write their own blocks in turn: a buffer for each. The caller alone has a writer
  // thread carry its blocks: one buffer being filled, two for the writer to work through.
  const std::size_t wanted_buffers = total_blocks <= 1    ? 1
                                     : wanted_workers > 1 ? wanted_workers
                                                          : 3;
  const ThreadStarter writer_starter =
      total_blocks > 1 && wanted_workers == 1 ? tuning.threads : ThreadStarter::none();
  const std::size_t buffers =
      blocks[0].samples == nullptr ? 0 : output->start(buffer_size, wanted_buffers, writer_starter);
  if (buffers == 0) {
    std::fputs(ALLOCATION_MESSAGE, console);
    return 0;
  }
  RowWork<Layout> work(&layout, output, input, nr_pt, rows_in_block);
  if (tuning.formatters == RowTuning::AUTOMATIC) {
    work.free_cores = tuning.free_cores;
    work.free_cores_context = tuning.free_cores_context;
  }
  OrderedJobs pool(&convert_blocks<Layout>, &work);
  std::size_t workers = wanted_workers < buffers ? wanted_workers : buffers;
  if (workers > 1) workers = pool.start(workers - 1, tuning.threads) + 1;
  for (std::size_t k = 1; k < workers; ++k) {
    blocks[k].samples.reset(new (std::nothrow) unsigned char[rows_in_block * step]);
    if (blocks[k].samples == nullptr) workers = k;
  }
  if (workers > 1 && !output->take_turns()) workers = 1;
  work.in_turn = workers > 1;
  {
    MutexLock lock(&work.input_mutex);
    work.taking_blocks = workers;
  }
  for (std::size_t k = 1; k < workers; ++k) {
    blocks[k].may_stop = true;
    pool.submit(&blocks[k]);
  }
  convert_blocks<Layout>(&work, &blocks[0]);
  while (pool.take_oldest() != nullptr) {
  }

  bool failed;
  bool input_short;
  {
    MutexLock lock(&work.input_mutex);
    failed = work.failed;
    input_short = work.input_short;
  }
  if (failed || !output->settle()) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  if (input_short) {
    std::fputs(READ_DATA_MESSAGE, console);
    return 0;
  }
  return 1;
}

}  // namespace

int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, const RowTuning& tuning, std::FILE* console) {
  if (header.nr_pt <= 0) return 1;
  auto texts = std::unique_ptr<SampleTexts>(new (std::nothrow) SampleTexts);
  if (texts == nullptr) {
    std::fputs(ALLOCATION_MESSAGE, console);
    return 0;
  }
  const std::int32_t nr_pt = header.nr_pt;
  if (unscaled) {
    fill_raw_texts(texts.get());
    if (header.envelope)
      return write_rows(input, output, nr_pt, RawRows<2>{{}, *texts}, tuning, console);
    return write_rows(input, output, nr_pt, RawRows<1>{{}, *texts}, tuning, console);
  }
  fill_voltage_texts(texts.get(), header);
  if (header.envelope) {
    return write_rows(input, output, nr_pt, ScaledRows<2>{{header, {}}, *texts}, tuning, console);
  }
  return write_rows(input, output, nr_pt, ScaledRows<1>{{header, {}}, *texts}, tuning, console);
}

}  // namespace wfconv
