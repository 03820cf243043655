// A shared object for LD_PRELOAD under the module's memory tests: once a thread calls
// wfconv_fail_allocations_from(n) (a test, through ctypes), that thread's n-th call of malloc,
// calloc or realloc from then on returns NULL with ENOMEM, and so does every later one, as when
// memory has run out for good. The count starts at the call, not at the process's start, so that
// the interpreter's start and its imports, which vary with the environment, do not move it; and
// only the arming thread's calls count and fail, so that another thread of the test (one waiting
// for a pool's result) can neither take the count's place nor fail at a moment it reaches by
// chance: every run of a count fails the same allocation.

#include <pthread.h>

#include "tests/failing_allocator.h"

namespace {

// Whether allocations are counted toward failing: false until a test arms the count.
bool armed = false;
// The thread whose allocations are counted and fail, while armed.
pthread_t armed_thread;
// The calls left before allocations fail, while armed.
long calls_left = 0;

}  // namespace

// From the calling thread's n-th allocation after this call on, every one of its allocations
// fails; with n <= 0 none fails.
extern "C" __attribute__((visibility("default"))) void wfconv_fail_allocations_from(long n) {
  __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
  if (n <= 0) return;
  __atomic_store_n(&calls_left, n - 1, __ATOMIC_RELAXED);
  armed_thread = pthread_self();
  __atomic_store_n(&armed, true, __ATOMIC_RELEASE);
}

// Lets every allocation succeed again, and answers how many failed since the last arming: a
// test reads the count and disarms in one call, which itself takes no memory.
extern "C" __attribute__((visibility("default"))) long wfconv_stop_failing() {
  const bool was_armed = __atomic_exchange_n(&armed, false, __ATOMIC_ACQ_REL);
  const long left = __atomic_load_n(&calls_left, __ATOMIC_RELAXED);
  return was_armed && left < 0 ? -left : 0;
}

// Counts the arming thread's allocation; true for the armed one and every one after it.
bool wfconv::testing::shim_allocation_fails_now() {
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return false;
  if (!pthread_equal(pthread_self(), armed_thread)) return false;
  return __atomic_sub_fetch(&calls_left, 1, __ATOMIC_RELAXED) < 0;
}
