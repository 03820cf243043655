#include "csv/sample_rows.h"

#include <cstdint>
#include <memory>
#include <new>

#include "csv/row_text.h"

namespace wfconv {
namespace {

constexpr const char* READ_DATA_MESSAGE = "*** Error - read data points.\n";

constexpr std::size_t MOST_FORMATTERS = OrderedJobs::MOST_THREADS;
// A record whose CSV takes no more blocks than this is formatted on the calling thread alone.
constexpr std::size_t FEW_BLOCKS = 4;
// Each formatter's block, and one read or waiting its turn.
constexpr std::size_t MOST_BLOCKS = MOST_FORMATTERS + 1;
static_assert(MOST_BLOCKS <= OrderedJobs::MOST_JOBS, "every block in flight is one job");
static_assert(MOST_BLOCKS + 3 <= MOST_OUTPUT_BUFFERS, "a buffer for every block and the writer");

// One block of rows: its indices and samples, read by the driver, and the text a formatter makes
// of them in a buffer of the output's. Between submitting and taking it back the pool's thread
// alone touches it.
struct RowBlock {
  std::int64_t first_index = 0;
  std::size_t rows = 0;
  std::unique_ptr<unsigned char[]> samples;  // rows_in_block * STEP bytes
  char* text = nullptr;
  std::size_t length = 0;
};

// Formats a block as the rows from its first index on, in runs of ROW_BLOCK_SIZE.
template <typename Layout>
void format_block(void* layout, void* job) {
  RowBlock& block = *static_cast<RowBlock*>(job);
  Layout rows = static_cast<const Layout*>(layout)->at(block.first_index);
  std::int64_t i = block.first_index;
  const unsigned char* samples = block.samples.get();
  char* out = block.text;
  for (std::size_t left = block.rows; left > 0;) {
    std::size_t now = left < ROW_BLOCK_SIZE ? left : ROW_BLOCK_SIZE;
    out = rows.put_rows(out, i, samples, now);
    i += static_cast<std::int64_t>(now) * Layout::STEP;
    samples += now * Layout::STEP;
    left -= now;
  }
  block.length = static_cast<std::size_t>(out - block.text);
}

// How many formatting threads a conversion takes: enough to keep the copy into the file busy and
// no more, on cores that nothing else is using. The raw layouts format faster and need fewer; a
// machine of one or two free cores has none beyond the writer.
std::size_t formatters_for(const RowTuning& tuning, bool scaled) {
  if (tuning.formatters != RowTuning::AUTOMATIC) {
    std::size_t chosen = tuning.formatters < 0 ? 0 : static_cast<std::size_t>(tuning.formatters);
    return chosen < MOST_FORMATTERS ? chosen : MOST_FORMATTERS;
  }
  unsigned cores = tuning.free_cores();
  if (cores <= 2) return 0;
  std::size_t wanted = scaled ? MOST_FORMATTERS : 2;
  std::size_t spare = cores - 2;  // the calling thread and the writer
  std::size_t chosen = wanted < spare ? wanted : spare;
  return chosen >= 2 ? chosen : 0;
}

// Cuts the rows into blocks (as many rows as surely fit one buffer, with the row reserve at its
// end: the rule depends on the record alone), has each formatted inline or on the pool, and hands
// them to the output in the order of the file. The samples are read in order on this thread.
// Failures therefore come out as on one thread: a short input after every complete row before
// it, a failed write before a short input met after it, nothing written after a failed write.
template <typename Layout>
int write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, Layout layout, bool scaled,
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
  // have had: a block's samples, then the output's buffers and writer, then the formatters and
  // their blocks, each as far as the system gives them.
  const std::size_t wanted_formatters =
      total_blocks > static_cast<std::int64_t>(FEW_BLOCKS) ? formatters_for(tuning, scaled) : 0;
  RowBlock blocks[MOST_BLOCKS];
  blocks[0].samples.reset(new (std::nothrow) unsigned char[rows_in_block * step]);
  // A buffer for each block in flight, two for the writer to work through, one for the last
  // bytes of a block that wait for the next request.
  const std::size_t wanted_buffers = total_blocks > 1 ? wanted_formatters + 4 : 2;
  const std::size_t buffers =
      blocks[0].samples == nullptr
          ? 0
          : output->start(buffer_size, wanted_buffers,
                          total_blocks > 1 ? tuning.threads : ThreadStarter::none());
  if (buffers == 0) {
    std::fputs(ALLOCATION_MESSAGE, console);
    return 0;
  }
  // A block in flight holds a buffer; the writer works through the rest.
  std::size_t in_flight_most = wanted_formatters + 1 < buffers ? wanted_formatters + 1 : buffers;
  OrderedJobs pool(&format_block<Layout>, &layout);
  if (in_flight_most > 1) {
    in_flight_most = pool.start(in_flight_most - 1, tuning.threads) + 1;
  }
  for (std::size_t k = 1; k < in_flight_most; ++k) {
    blocks[k].samples.reset(new (std::nothrow) unsigned char[rows_in_block * step]);
    if (blocks[k].samples == nullptr) in_flight_most = k;
  }
  if (in_flight_most < 2) {  // no formatter, or memory for one block only: one thread formats
    pool.stop();
    in_flight_most = 1;
  }

  std::int64_t next_index = 0;
  std::uint64_t next_block = 0;
  std::size_t in_flight = 0;
  bool input_short = false;
  bool failed = false;
  for (;;) {
    while (!failed && !input_short && next_index < nr_pt && in_flight < in_flight_most) {
      RowBlock& block = blocks[next_block % in_flight_most];
      std::int64_t rows_left = (std::int64_t{nr_pt} - next_index + Layout::STEP - 1) / Layout::STEP;
      std::size_t rows =
          rows_left < block_rows ? static_cast<std::size_t>(rows_left) : rows_in_block;
      std::size_t got = input_take_samples(input, block.samples.get(), rows * step);
      if (got < rows * step) {
        rows = got / step;
        input_short = true;
        if (rows == 0) break;
      }
      block.text = output->take_buffer();
      if (block.text == nullptr) {
        failed = true;
        break;
      }
      block.first_index = next_index;
      block.rows = rows;
      pool.submit(&block);
      ++in_flight;
      ++next_block;
      next_index += static_cast<std::int64_t>(rows) * Layout::STEP;
    }
    if (in_flight == 0) break;
    auto* done = static_cast<RowBlock*>(pool.take_oldest());
    --in_flight;
    if (!failed && !output->hand_over(done->text, done->length)) failed = true;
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
      return write_rows(input, output, nr_pt, RawRows<2>{{}, *texts}, false, tuning, console);
    return write_rows(input, output, nr_pt, RawRows<1>{{}, *texts}, false, tuning, console);
  }
  fill_voltage_texts(texts.get(), header);
  if (header.envelope) {
    return write_rows(input, output, nr_pt, ScaledRows<2>{{header, {}}, *texts}, true, tuning,
                      console);
  }
  return write_rows(input, output, nr_pt, ScaledRows<1>{{header, {}}, *texts}, true, tuning,
                    console);
}

}  // namespace wfconv
