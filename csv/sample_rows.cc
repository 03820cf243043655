#include "csv/sample_rows.h"

#include "csv/row_jobs.h"
#include "csv/row_text.h"
#include "platform/heap_block.h"

namespace wfconv {
namespace {

// The result of rows that ended as `outcome` says, `rows_written` of them whole in the file.
RowsResult rows_result(const RowsOutcome& outcome, std::uint64_t rows_written,
                       const OutputFile& output) {
  RowsResult result;
  result.message = rows_message(outcome);
  result.rows_written = rows_written;
  if (result.message == WRITE_OUTPUT_MESSAGE) result.os_error = output.os_error();
  return result;
}

// Cuts the rows into blocks (as many rows as surely fit one buffer, with the row reserve at its
// end: the rule depends on the record and the buffer size alone) and submits each to the pool in
// the order of the file, stopping at the first block that ends the input early and, before each
// cut, once a write has failed. Every block submitted is written, or refused after a failed
// write, before the output is finished and the outcome reported.
template <typename Layout>
RowsResult write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt,
                      const Layout& layout, const RowTuning& tuning, const RowsProgress& progress) {
  static_assert(Layout::LONGEST_ROW + FIELD_COPY_SIZE <= MAX_ROW_SIZE, "a row fits its reserve");
  static_assert(SMALLEST_OUTPUT_BUFFER > 2 * MAX_ROW_SIZE, "a block holds a row and its reserve");
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  const std::int64_t total_rows = row_count(nr_pt, Layout::STEP);
  const std::size_t buffer_size = bounded_output_buffer(tuning.buffer_size);
  const std::size_t rows_in_block = rows_per_block(buffer_size, layout.longest_row(nr_pt));
  const auto block_rows = static_cast<std::int64_t>(rows_in_block);

  StartRequest request;
  request.threads = tuning.threads;
  request.jobs = static_cast<std::uint64_t>((total_rows + block_rows - 1) / block_rows);
  request.light_jobs = Layout::LIGHT;
  const StartPlan wanted = plan_start(request, {tuning.free_cores, tuning.free_cores_context});
  RowMemory memory;
  // A block as long as the grain at least is carried at the grain: smaller blocks (only tests
  // ask for them) are one request each.
  const std::size_t carry_size = output->grain() <= buffer_size ? output->grain() : 0;
  const StartPlan plan =
      take_row_memory(wanted, buffer_size, rows_in_block * step, &memory, {}, carry_size);
  RowsOutcome outcome;
  if (plan.slots == 0) {
    outcome.no_memory = true;
    outcome.finished = output->finish();
    return rows_result(outcome, 0, *output);
  }
  // Every request but the last ends on the grain.
  if (carry_size > 0) output->carry_tails_in(memory.carry);

  RowWork<Layout> work(layout, output);
  work.rows_expected = static_cast<std::uint64_t>(total_rows);
  for (std::size_t k = 0; k < plan.buffers; ++k) work.buffers[k] = memory.buffers[k].get();
  PoolTuning pool_tuning;
  pool_tuning.clock = tuning.clock;
  if (plan.busy_checks) pool_tuning.free_cores = {tuning.free_cores, tuning.free_cores_context};
  std::int64_t next_index = 0;
  {
    OrderedJobs pool(&format_block<Layout>, &commit_block<Layout>, &work, pool_tuning);
    work.turn = pool.commit_turn();
    pool.start(plan.threads, tuning.starter);
    for (std::uint64_t sequence = 0; next_index < nr_pt && !output->failed(); ++sequence) {
      if (input->stop.asked_now()) {
        input->stopped = true;
        break;
      }
      if (progress.told != nullptr && sequence > 0 && sequence % PROGRESS_BLOCKS == 0) {
        const std::uint64_t whole = output->blocks_written() * rows_in_block;
        progress.told(progress.context, whole, static_cast<std::uint64_t>(total_rows));
      }
      RowBlock& block = memory.blocks[sequence % plan.slots];
      if (sequence >= plan.slots) {
        // The slot's last job must be committed; when it is not, waits for the plan's number of
        // commits at once.
        const std::uint64_t needed = sequence - plan.slots + 1;
        if (pool.jobs_committed() < needed) {
          pool.wait_until_committed(needed + plan.wake_every - 1);
        }
        if (output->failed()) break;  // nothing is written after a failed write
      }
      const std::int64_t rows_left =
          (std::int64_t{nr_pt} - next_index + Layout::STEP - 1) / Layout::STEP;
      std::size_t rows =
          rows_left < block_rows ? static_cast<std::size_t>(rows_left) : rows_in_block;
      const std::size_t got = input_take_samples(input, block.samples, rows * step);
      if (got < rows * step) {
        outcome.input_short = true;
        outcome.short_block = sequence;
        rows = got / step;
      }
      if (rows > 0) {
        block.first_index = next_index;
        block.rows = rows;
        pool.submit(&block);
        next_index += static_cast<std::int64_t>(rows) * Layout::STEP;
      }
      if (outcome.input_short) break;
    }
    pool.finish();
  }
  output->send_tail();  // the file's last request, before the outcome is read
  outcome.write_failed = output->failed();
  outcome.blocks_written = output->blocks_written();
  outcome.finished = output->finish();  // while the buffer of a failed block is still held
  // Every block before the last holds a whole block's rows; the last may hold fewer.
  const std::uint64_t rows_submitted = static_cast<std::uint64_t>(next_index / Layout::STEP);
  const std::uint64_t whole_blocks = outcome.blocks_written * rows_in_block;
  const std::uint64_t rows_written = whole_blocks < rows_submitted ? whole_blocks : rows_submitted;
  if (progress.told != nullptr) {
    progress.told(progress.context, rows_written, static_cast<std::uint64_t>(total_rows));
  }
  return rows_result(outcome, rows_written, *output);
}

}  // namespace

const char* rows_message(const RowsOutcome& outcome) {
  if (outcome.no_memory) return ALLOCATION_MESSAGE;
  if (outcome.input_short &&
      !(outcome.write_failed && outcome.blocks_written < outcome.short_block)) {
    return READ_DATA_MESSAGE;
  }
  if (outcome.write_failed || !outcome.finished) return WRITE_OUTPUT_MESSAGE;
  return nullptr;
}

RowsResult write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                             bool unscaled, const RowTuning& tuning, const RowsProgress& progress) {
  RowsOutcome outcome;
  if (header.nr_pt <= 0) {
    outcome.finished = output->finish();
    return rows_result(outcome, 0, *output);
  }
  HeapObject<SampleTexts> texts = take_heap_object<SampleTexts>();
  if (texts == nullptr) {
    outcome.no_memory = true;
    outcome.finished = output->finish();
    return rows_result(outcome, 0, *output);
  }
  return with_layout(header, unscaled, texts.get(), [&](const auto& layout) {
    return write_rows(input, output, header.nr_pt, layout, tuning, progress);
  });
}

}  // namespace wfconv
