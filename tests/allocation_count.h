// The count that both failing allocators keep (failing_allocation.cc, preloaded on Linux, and
// failing_allocation_linked.cc, linked into a Windows test build): which allocation of the
// process fails, from WFCONV_FAIL_ALLOCATION=N (the N-th, counted from the process's start; none
// for 0), read at the first call, which comes before the program starts a thread.

#ifndef WFCONV_TESTS_ALLOCATION_COUNT_H_
#define WFCONV_TESTS_ALLOCATION_COUNT_H_

#include <cstdlib>

namespace wfconv::testing {

inline long allocation_calls = 0;  // counted atomically: the pool's threads allocate too
inline long allocation_to_fail = -1;

// Counts one allocation; true when it is the one to fail.
inline bool allocation_fails_now() {
  if (allocation_to_fail < 0) {
    const char* text = std::getenv("WFCONV_FAIL_ALLOCATION");
    allocation_to_fail = text != nullptr ? std::atol(text) : 0;
  }
  return __atomic_add_fetch(&allocation_calls, 1, __ATOMIC_RELAXED) == allocation_to_fail;
}

// How many allocations have been counted.
inline long allocations_counted() {
  return __atomic_load_n(&allocation_calls, __ATOMIC_RELAXED);
}

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_ALLOCATION_COUNT_H_
