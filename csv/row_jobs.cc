/*
 * Gathers a run's buffers and sample blocks, the most needed first, and cuts the plan to match, so
 * a shortage costs threads before it stops the run.
 */
#include "csv/row_jobs.h"

namespace wfconv {

StartPlan take_row_memory(const StartPlan& plan, std::size_t buffer_size, std::size_t block_samples,
                          RowMemory* memory, MemorySource source, std::size_t carry_size) {
  auto take = [&](std::size_t size) { return source.take(source.context, size); };
  // One piece for the buffer and the carry: the carry adds no allocation that could fail alone.
  memory->buffers[0].reset(static_cast<char*>(take(buffer_size + carry_size)));
  if (memory->buffers[0] != nullptr) {
    memory->carry = memory->buffers[0].get() + buffer_size;
    memory->samples[0].reset(static_cast<unsigned char*>(take(block_samples)));
  }
  // Covers a refused buffer too: in a fresh RowMemory the samples then stay null.
  if (memory->samples[0] == nullptr) {
    StartPlan none = plan;
    none.threads = 0;
    none.buffers = 0;
    none.slots = 0;
    none.busy_checks = false;
    return none;
  }
  std::size_t buffers = 1;
  // The first refusal ends the loop, so the buffers held have no gaps; slots are still tried after
  // it.
  while (buffers < plan.buffers && buffers < MOST_POOL_THREADS) {
    memory->buffers[buffers].reset(static_cast<char*>(take(buffer_size)));
    if (memory->buffers[buffers] == nullptr) break;
    ++buffers;
  }
  std::size_t slots = 1;
  while (slots < plan.slots && slots < MOST_JOB_SLOTS) {
    memory->samples[slots].reset(static_cast<unsigned char*>(take(block_samples)));
    if (memory->samples[slots] == nullptr) break;
    ++slots;
  }
  for (std::size_t k = 0; k < slots; ++k) memory->blocks[k].samples = memory->samples[k].get();
  // Five pieces for three buffers and six slots end here as three buffers and two slots.
  return plan_within(plan, buffers, slots);
}

}  // namespace wfconv
