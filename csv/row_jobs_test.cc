#include "csv/row_jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wfconv {
namespace {

// Memory that runs out: the first `left` pieces are given, every later one refused. Its context
// is the count left.
void* running_out(void* left, std::size_t size) {
  int& pieces = *static_cast<int*>(left);
  if (pieces <= 0) return nullptr;
  --pieces;
  return std::malloc(size);
}

TEST(RowJobs, TheOneThreadWaysMemoryComesFirst) {
  // Three threads asked for: a buffer each and six slots. When memory is short, one buffer and
  // one block's samples still convert on the calling thread; the pieces after them go to the
  // other threads' buffers, then to the other slots.
  StartPlan three;
  three.threads = 3;
  three.buffers = 3;
  three.slots = 6;
  three.busy_checks = true;
  three.wake_every = 2;
  struct Case {
    int pieces;
    std::size_t threads, buffers, slots;
  };
  const Case cases[] = {
      {0, 0, 0, 0},  // not even a buffer
      {1, 0, 0, 0},  // a buffer, no samples
      {2, 0, 1, 1},  // the one-thread way
      {3, 0, 2, 1},  // a second buffer, but no slot for a thread's job
      {4, 0, 3, 1},  // every buffer, one slot: still the calling thread alone
      {5, 1, 3, 2},  // a slot more than threads
      {6, 2, 3, 3}, {8, 3, 3, 5}, {9, 3, 3, 6}, {100, 3, 3, 6},
  };
  for (const Case& c : cases) {
    int left = c.pieces;
    RowMemory memory;
    const StartPlan plan = take_row_memory(three, 4096, 1000, &memory, {&running_out, &left});
    const std::string what = std::to_string(c.pieces) + " pieces";
    EXPECT_EQ(plan.threads, c.threads) << what;
    EXPECT_EQ(plan.slots, c.slots) << what;
    if (c.slots == 0) continue;
    EXPECT_EQ(plan.buffers, c.buffers) << what;
    for (std::size_t k = 0; k < plan.buffers; ++k) EXPECT_NE(memory.buffers[k], nullptr) << what;
    for (std::size_t k = 0; k < plan.slots; ++k) {
      EXPECT_EQ(memory.blocks[k].samples, memory.samples[k].get()) << what;
      EXPECT_NE(memory.blocks[k].samples, nullptr) << what;
    }
  }
}

}  // namespace
}  // namespace wfconv
