#include "csv/sample_rows.h"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "csv/number_text.h"
#include "csv/number_text_internal.h"

namespace wfconv {
namespace {

constexpr const char* READ_DATA_MESSAGE = "*** Error - read data points.\n";

// The text of one field, padded so that it can always be copied as one 16-byte block; the last
// field of a row holds its comma and CR LF as well.
constexpr std::size_t FIELD_COPY_SIZE = 16;
static_assert(1 + LONGEST_REAL_TEXT + 2 <= FIELD_COPY_SIZE, "a last field must fit its copy");

struct FieldText {
  char text[REAL_TEXT_CAPACITY];
  std::size_t length;
};

// A field text for each of the 256 sample bytes: the byte's value, or its voltage. A voltage
// depends on the byte alone, so each is formatted once per run.
struct SampleTexts {
  FieldText by_byte[256];
  FieldText last_by_byte[256];  // ",text\r\n": the last field of a row with its separators
  std::size_t longest = 0;      // of the texts in by_byte
};

void fill_last_fields(SampleTexts* texts) {
  for (int byte = 0; byte < 256; ++byte) {
    const FieldText& field = texts->by_byte[byte];
    FieldText& last = texts->last_by_byte[byte];
    last.text[0] = ',';
    std::memcpy(last.text + 1, field.text, field.length);
    last.text[field.length + 1] = '\r';
    last.text[field.length + 2] = '\n';
    last.length = field.length + 3;
    if (field.length > texts->longest) texts->longest = field.length;
  }
}

void fill_raw_texts(SampleTexts* texts) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    char* end = write_integer_text(field.text, static_cast<signed char>(byte));
    field.length = static_cast<std::size_t>(end - field.text);
  }
  fill_last_fields(texts);
}

void fill_voltage_texts(SampleTexts* texts, const WaveformHeader& header) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    double sample = static_cast<signed char>(byte);
    char* end = write_real_text(field.text, (sample - header.yoff) * header.ymult + header.yzero);
    field.length = static_cast<std::size_t>(end - field.text);
  }
  fill_last_fields(texts);
}

char* put_field(char* out, const SampleTexts& texts, unsigned char byte) {
  const FieldText& field = texts.by_byte[byte];
  std::memcpy(out, field.text, FIELD_COPY_SIZE);
  return out + field.length;
}

// The row index as decimal text, advanced rather than formatted for every row: the digits of
// i / 1000 change once in 1000 rows and are copied as one 16-byte block; the last three come from
// the digit table. (Rewriting a buffer byte by byte and then copying it whole on every row would
// stall on every row.)
struct IndexText {
  char thousands[16] = {};  // the text of i / 1000, empty while i < 1000
  std::size_t thousands_length = 0;
  std::int64_t thousands_value = 0;  // i / 1000
  std::uint32_t units = 0;           // i % 1000

  // Writes the text of thousands_value * 1000 + units_now.
  char* put(char* out, std::uint32_t units_now) const {
    if (thousands_length == 0) return write_integer_text(out, units_now);
    std::memcpy(out, thousands, sizeof thousands);
    out += thousands_length;
    std::memcpy(out, &number_text_internal::TABLES.three_digits[units_now], 4);
    return out + 3;
  }

  // The text of the index first, to be advanced from there.
  static IndexText at(std::int64_t first) {
    IndexText index;
    index.thousands_value = first / 1000;
    index.units = static_cast<std::uint32_t>(first % 1000);
    if (index.thousands_value > 0) {
      char* end = write_integer_text(index.thousands, index.thousands_value);
      index.thousands_length = static_cast<std::size_t>(end - index.thousands);
    }
    return index;
  }

  // Moves units_now past a multiple of 1000 into the thousands; returns what stays in units.
  std::uint32_t carry(std::uint32_t units_now) {
    if (units_now < 1000) return units_now;
    char* end = write_integer_text(thousands, ++thousands_value);
    thousands_length = static_cast<std::size_t>(end - thousands);
    return units_now - 1000;
  }
};

// The sample fields of a row: ",s" or ",s1,s2", each from the per-byte texts, then CR LF.
template <int SAMPLES_PER_ROW>
char* put_sample_fields(char* out, const SampleTexts& texts, const unsigned char* samples) {
  for (int k = 0; k + 1 < SAMPLES_PER_ROW; ++k) {
    *out++ = ',';
    out = put_field(out, texts, samples[k]);
  }
  const FieldText& last = texts.last_by_byte[samples[SAMPLES_PER_ROW - 1]];
  std::memcpy(out, last.text, FIELD_COPY_SIZE);
  return out + last.length;
}

// Raw rows: the index and the raw sample values; one sample per row, or a pair for envelopes.
template <int SAMPLES_PER_ROW>
struct RawRows {
  static constexpr int STEP = SAMPLES_PER_ROW;
  // An index below 2^31 has at most 10 digits; a sample's text at most 4 ("-128").
  static constexpr std::size_t LONGEST_ROW = 10 + SAMPLES_PER_ROW * (1 + 4) + 2;
  IndexText index;
  const SampleTexts& values;

  // The rows from index first on, as a fresh run of them.
  RawRows at(std::int64_t first) const { return RawRows{IndexText::at(first), values}; }

  // The longest row of a record of nr_pt samples: the last index's digits and the longest
  // sample texts.
  std::size_t longest_row(std::int32_t nr_pt) const {
    std::size_t digits = 1;
    for (std::int64_t last = nr_pt - 1; last >= 10; last /= 10) ++digits;
    return digits + SAMPLES_PER_ROW * (1 + values.longest) + 2;
  }

  char* put_row(char* out, std::int64_t, const unsigned char* samples) {
    out = put_sample_fields<SAMPLES_PER_ROW>(index.put(out, index.units), values, samples);
    index.units = index.carry(index.units + STEP);
    return out;
  }
  char* put_rows(char* out, std::int64_t, const unsigned char* samples, std::size_t rows) {
    std::uint32_t units = index.units;  // a local, so that it stays out of memory
    for (std::size_t k = 0; k < rows; ++k) {
      out = put_sample_fields<SAMPLES_PER_ROW>(index.put(out, units), values, samples + k * STEP);
      units += STEP;
      if (units >= 1000) units = index.carry(units);
    }
    index.units = units;
    return out;
  }
};

constexpr std::size_t ROW_BLOCK_SIZE = 256;

// The positions of the scaled layouts, t = (i - PT_OFF) * XINCR, in the decade of the last one.
struct Positions {
  static constexpr std::uint32_t NEGATIVE_POSITION = 0x80000000;
  const WaveformHeader& header;
  RealRun run;

  double at(std::int64_t i) const {
    return (static_cast<double>(i) - header.pt_off) * header.xincr;
  }

  char* put(char* out, std::int64_t i) { return write_real_text(out, at(i), &run); }

  // Fills codes[k] for the positions of i + k * step: significand_in_run's answer, the sign in
  // NEGATIVE_POSITION. Free of branches, so that the compiler can take several rows at once.
  void prepare(std::int64_t i, int step, std::size_t rows, std::uint32_t* codes) const {
    const double first = static_cast<double>(i);  // indices below 2^53 are exact doubles
    const double step_size = step;
    const double pt_off = header.pt_off;
    const double xincr = header.xincr;
    const RealRun decade = run;
    for (int k = 0; k < static_cast<int>(rows); ++k) {  // int: a conversion that vectorises
      double position = (first + k * step_size - pt_off) * xincr;
      std::uint32_t code = significand_in_run(std::fabs(position), decade);
      codes[static_cast<std::size_t>(k)] = code | (position < 0 ? NEGATIVE_POSITION : 0);
    }
  }

  char* put_prepared(char* out, std::int64_t i, std::uint32_t prepared,
                     const RealRun& decade) const {
    std::uint32_t significand = prepared & ~NEGATIVE_POSITION;
    if (significand == number_text_internal::UNDECIDED) return write_real_text_exact(out, at(i));
    return write_significand_in_run(out, prepared != significand, significand, decade);
  }
};

// Scaled rows: the position and the voltages. A block of rows is written in two passes: first
// the six-digit significands of its positions, a short loop of independent arithmetic, then the
// text of each row. Taken row by row, the long chain from index to digits leaves the processor
// waiting.
template <int SAMPLES_PER_ROW>
struct ScaledRows {
  static constexpr int STEP = SAMPLES_PER_ROW;
  static constexpr std::size_t LONGEST_ROW =
      LONGEST_REAL_TEXT + SAMPLES_PER_ROW * (1 + LONGEST_REAL_TEXT) + 2;
  Positions positions;
  const SampleTexts& voltages;

  // The rows from index first on, as a fresh run of them: the positions' decade starts afresh.
  ScaledRows at(std::int64_t) const { return ScaledRows{{positions.header, {}}, voltages}; }

  // The longest row: any position's text, and the longest voltage texts of the record.
  std::size_t longest_row(std::int32_t) const {
    return LONGEST_REAL_TEXT + SAMPLES_PER_ROW * (1 + voltages.longest) + 2;
  }

  char* put_row(char* out, std::int64_t i, const unsigned char* samples) {
    return put_sample_fields<SAMPLES_PER_ROW>(positions.put(out, i), voltages, samples);
  }

  char* put_rows(char* out, std::int64_t i, const unsigned char* samples, std::size_t rows) {
    std::uint32_t codes[ROW_BLOCK_SIZE];
    while (rows > 0) {
      positions.prepare(i, STEP, rows, codes);
      const RealRun decade = positions.run;  // a local copy: the row stores cannot touch it
      std::size_t prepared = 0;
      for (; prepared < rows; ++prepared) {
        std::uint32_t code = codes[prepared];
        if ((code & ~Positions::NEGATIVE_POSITION) == number_text_internal::OUTSIDE_RUN) break;
        std::int64_t index = i + static_cast<std::int64_t>(prepared) * STEP;
        char* end = positions.put_prepared(out, index, code, decade);
        out = put_sample_fields<SAMPLES_PER_ROW>(end, voltages, samples + prepared * STEP);
      }
      i += static_cast<std::int64_t>(prepared) * STEP;
      samples += prepared * STEP;
      rows -= prepared;
      if (rows > 0) {  // the next position starts a new decade
        out = put_row(out, i, samples);
        i += STEP;
        samples += STEP;
        --rows;
      }
    }
    return out;
  }
};

// Waits until every row handed over is written, then reports how the rows ended: a write that
// failed before this point is what a one-thread run would have met, so it comes before a short
// input. Returns 1 when all rows are written and the input did not end short.
int settle_rows(OutputFile* output, bool input_ended_short, std::FILE* console) {
  if (!output->settle()) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  if (input_ended_short) {
    std::fputs(READ_DATA_MESSAGE, console);
    return 0;
  }
  return 1;
}

// The row loop shared by the layouts. The index is 64-bit, so stepping past the largest count
// cannot overflow. Rows go in blocks while the input buffer holds their samples and the output
// buffer has room; otherwise one row at a time, taking its bytes one by one across a refill and
// handing the output buffer over first when the row may not fit. Failures therefore arise at the
// same rows as when every row is taken alone.
template <typename Layout>
int write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, Layout layout,
               std::FILE* console) {
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  std::int64_t i = 0;
  while (i < nr_pt) {
    std::size_t rows_left = static_cast<std::size_t>((nr_pt - i + Layout::STEP - 1) / Layout::STEP);
    std::size_t rows = (input->length - input->position) / step;
    std::size_t room = output->room() / MAX_ROW_SIZE;
    if (rows > room) rows = room;
    if (rows > rows_left) rows = rows_left;
    if (rows > ROW_BLOCK_SIZE) rows = ROW_BLOCK_SIZE;
    if (rows > 0) {
      output->commit(layout.put_rows(output->cursor(), i, input->buffer + input->position, rows));
      input->position += rows * step;
      i += static_cast<std::int64_t>(rows) * Layout::STEP;
      continue;
    }

    unsigned char pair[step];
    const unsigned char* samples = input->buffer + input->position;
    if (input->length - input->position >= step) {
      input->position += step;
    } else {
      for (std::size_t k = 0; k < step; ++k) {
        if (!input_read_byte(input, &pair[k])) {
          return settle_rows(output, true, console);
        }
      }
      samples = pair;
    }
    if (output->room() < MAX_ROW_SIZE && !output->hand_over()) {
      std::fputs(WRITE_OUTPUT_MESSAGE, console);
      return 0;
    }
    output->commit(layout.put_row(output->cursor(), i, samples));
    i += Layout::STEP;
  }
  return settle_rows(output, false, console);
}

// Rows cut into blocks of sample indices and formatted on several threads, then handed to the
// output strictly in the order of the file. A block's text depends only on its indices and
// samples, so it is byte for byte what one thread writes. The input is read in order, on the
// calling thread, which also hands the blocks over; failures are met as in write_rows: a short
// input after every complete row before it, a failed write before a short input after it.

constexpr std::size_t MOST_FORMATTERS = 4;
// A record whose CSV takes no more blocks than this is formatted on the calling thread alone.
constexpr std::size_t FEW_BLOCKS = 4;

// Copies up to wanted sample bytes from the input; returns how many there were.
std::size_t copy_samples(InputFile* input, unsigned char* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted && input_refill(input)) {
    std::size_t here = input->length - input->position;
    if (here > wanted - got) here = wanted - got;
    std::memcpy(into + got, input->buffer + input->position, here);
    input->position += here;
    got += here;
  }
  return got;
}

// The blocks in flight and the threads that format them. Every field below the mutex is guarded
// by it. A block is FREE (the calling thread's), QUEUED or FORMATTING (a formatter's), or DONE
// (the calling thread's again, to hand over); its samples and text are touched only by the one
// who holds it.
template <typename Layout>
struct FormatterPool {
  enum class State { FREE, QUEUED, FORMATTING, DONE };
  struct Block {
    State state = State::FREE;
    std::uint64_t sequence = 0;  // its place in the file
    std::int64_t first_index = 0;
    std::size_t rows = 0;
    std::unique_ptr<unsigned char[]> samples;  // rows_per_block * STEP bytes
    char* text = nullptr;                      // a buffer of the output's
    std::size_t length = 0;
  };
  static constexpr std::size_t BLOCKS = MOST_FORMATTERS + 1;

  const Layout& layout;
  std::mutex mutex;
  std::condition_variable queued;    // formatters wait here for a block or the stop
  std::condition_variable finished;  // the calling thread waits here for a formatted block
  Block blocks[BLOCKS];
  std::size_t block_count = 0;
  bool stopping = false;
  std::thread threads[MOST_FORMATTERS];
  std::size_t thread_count = 0;

  explicit FormatterPool(const Layout& rows) : layout(rows) {}

  static void run(void* pool) { static_cast<FormatterPool*>(pool)->format_queued(); }

  // Takes the oldest queued block, formats it, and so on until stopped.
  void format_queued() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      Block* next = nullptr;
      queued.wait(lock, [&] {
        next = oldest(State::QUEUED);
        return stopping || next != nullptr;
      });
      if (stopping) return;
      next->state = State::FORMATTING;
      lock.unlock();
      char* end = format(*next);
      lock.lock();
      next->length = static_cast<std::size_t>(end - next->text);
      next->state = State::DONE;
      finished.notify_one();
    }
  }

  char* format(const Block& block) const {
    Layout rows = layout.at(block.first_index);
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
    return out;
  }

  Block* oldest(State state) {
    Block* found = nullptr;
    for (std::size_t k = 0; k < block_count; ++k) {
      if (blocks[k].state == state && (found == nullptr || blocks[k].sequence < found->sequence))
        found = &blocks[k];
    }
    return found;
  }

  Block* with_sequence(std::uint64_t sequence) {
    for (std::size_t k = 0; k < block_count; ++k) {
      if (blocks[k].state != State::FREE && blocks[k].sequence == sequence) return &blocks[k];
    }
    return nullptr;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    queued.notify_all();
    for (std::size_t k = 0; k < thread_count; ++k) threads[k].join();
    thread_count = 0;
  }
};

// The rows of a block: as many as surely fit one buffer, with the row reserve at its end.
template <typename Layout>
std::size_t rows_in_a_block(const OutputFile& output, const Layout& layout, std::int32_t nr_pt) {
  static_assert(Layout::LONGEST_ROW + FIELD_COPY_SIZE <= MAX_ROW_SIZE, "a row fits its reserve");
  static_assert(SMALLEST_OUTPUT_BUFFER > MAX_ROW_SIZE, "a block holds a row and its reserve");
  return (output.capacity() - MAX_ROW_SIZE) / layout.longest_row(nr_pt);
}

// Writes the rows with `formatters` formatting threads. Returns -1, having written nothing, when
// no formatter or no block buffers could be had; otherwise as write_rows.
template <typename Layout>
int write_rows_in_blocks(InputFile* input, OutputFile* output, std::int32_t nr_pt,
                         const Layout& layout, std::size_t formatters, std::FILE* console) {
  using Pool = FormatterPool<Layout>;
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  const std::size_t rows_per_block = rows_in_a_block(*output, layout, nr_pt);
  auto pool = std::unique_ptr<Pool>(new (std::nothrow) Pool(layout));
  if (pool == nullptr || rows_per_block == 0) return -1;
  pool->block_count = formatters + 1;  // each formatter's, and one filled or waiting its turn
  for (std::size_t k = 0; k < pool->block_count; ++k) {
    pool->blocks[k].samples.reset(new (std::nothrow) unsigned char[rows_per_block * step]);
    if (pool->blocks[k].samples == nullptr) return -1;
  }
  const ThreadStartFunction start = output->settings().start_thread;
  for (; start != nullptr && pool->thread_count < formatters; ++pool->thread_count) {
    try {
      pool->threads[pool->thread_count] = start(&Pool::run, pool.get());
    } catch (const std::system_error&) {
      break;  // fewer formatters
    }
  }
  if (pool->thread_count == 0 || !output->start_blocks(pool->block_count + 2)) {
    pool->stop();
    return -1;
  }

  std::int64_t i = 0;
  std::uint64_t dispatched = 0;
  std::uint64_t handed_over = 0;
  bool input_short = false;
  bool failed = false;
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    typename Pool::Block* next = pool->with_sequence(handed_over);
    if (next != nullptr && next->state == Pool::State::DONE) {
      char* text = next->text;
      std::size_t length = next->length;
      next->state = Pool::State::FREE;
      lock.unlock();
      failed = !output->hand_over_block(text, length);
      lock.lock();
      ++handed_over;
      if (failed) break;
      continue;
    }
    const bool all_read = i >= nr_pt || input_short;
    if (all_read && handed_over == dispatched) break;
    typename Pool::Block* free_block = all_read ? nullptr : pool->oldest(Pool::State::FREE);
    if (free_block == nullptr) {
      pool->finished.wait(lock);
      continue;
    }
    lock.unlock();
    char* text = output->take_block_buffer();
    if (text == nullptr) {
      failed = true;
      lock.lock();
      break;
    }
    std::size_t rows = static_cast<std::size_t>((nr_pt - i + Layout::STEP - 1) / Layout::STEP);
    if (rows > rows_per_block) rows = rows_per_block;
    std::size_t got = copy_samples(input, free_block->samples.get(), rows * step);
    if (got < rows * step) {
      rows = got / step;
      input_short = true;
    }
    lock.lock();
    free_block->first_index = i;
    free_block->rows = rows;
    free_block->text = text;
    free_block->sequence = dispatched++;
    free_block->state = Pool::State::QUEUED;
    pool->queued.notify_one();
    i += static_cast<std::int64_t>(rows) * Layout::STEP;
  }
  lock.unlock();
  pool->stop();  // no formatter touches a buffer of the output's from here on

  if (failed) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  return settle_rows(output, input_short, console);
}

// How many formatting threads a conversion takes: enough to keep the copy into the file busy and
// no more. The raw layouts format faster and need fewer; a machine of one or two cores has none
// beyond the writer.
std::size_t formatters_for(const OutputCalls& settings, bool scaled) {
  if (settings.formatters != OutputCalls::AUTOMATIC) {
    std::size_t chosen =
        settings.formatters < 0 ? 0 : static_cast<std::size_t>(settings.formatters);
    return chosen < MOST_FORMATTERS ? chosen : MOST_FORMATTERS;
  }
  unsigned cores = usable_cores();
  if (cores <= 2) return 0;
  std::size_t wanted = scaled ? MOST_FORMATTERS : 2;
  std::size_t spare = cores - 2;  // the calling thread and the writer
  std::size_t chosen = wanted < spare ? wanted : spare;
  return chosen >= 2 ? chosen : 0;
}

// Writes the rows on several threads when the record is large enough to gain from it and the
// threads can be had; otherwise on this one.
template <typename Layout>
int write_all_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, const Layout& layout,
                   bool scaled, std::FILE* console) {
  std::size_t rows_per_block = rows_in_a_block(*output, layout, nr_pt);
  std::int64_t rows = nr_pt <= 0 ? 0 : (std::int64_t{nr_pt} + Layout::STEP - 1) / Layout::STEP;
  if (rows > static_cast<std::int64_t>(FEW_BLOCKS * rows_per_block)) {
    std::size_t formatters = formatters_for(output->settings(), scaled);
    int status = formatters == 0
                     ? -1
                     : write_rows_in_blocks(input, output, nr_pt, layout, formatters, console);
    if (status >= 0) return status;
  }
  return write_rows(input, output, nr_pt, layout, console);
}

}  // namespace

int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, std::FILE* console) {
  SampleTexts texts;
  if (unscaled) {
    fill_raw_texts(&texts);
    if (header.envelope)
      return write_all_rows(input, output, header.nr_pt, RawRows<2>{{}, texts}, false, console);
    return write_all_rows(input, output, header.nr_pt, RawRows<1>{{}, texts}, false, console);
  }
  fill_voltage_texts(&texts, header);
  if (header.envelope) {
    return write_all_rows(input, output, header.nr_pt, ScaledRows<2>{{header, {}}, texts}, true,
                          console);
  }
  return write_all_rows(input, output, header.nr_pt, ScaledRows<1>{{header, {}}, texts}, true,
                        console);
}

}  // namespace wfconv
