// A shared object for LD_PRELOAD under the MEX files' memory test: once a thread calls
// wfconv_mex_fail_allocation(n), that thread's n-th call of malloc, calloc or realloc from then
// on returns NULL with ENOMEM, that one alone. Octave itself then goes on as after any failed
// allocation, so that the test can tell how the call ended and make the next one. The count
// starts at the call, so that what Octave did before does not move it.

#include <pthread.h>

#include "tests/failing_allocator.h"

namespace {

bool armed = false;         // whether an allocation is yet to fail
pthread_t armed_thread;     // the thread whose allocations are counted, while armed
long calls_left = 0;        // that thread's allocations before the one that fails
bool failed_since = false;  // whether the allocation failed since the last arming

}  // namespace

// The calling thread's n-th allocation from now on fails, once; with n <= 0 none does.
extern "C" __attribute__((visibility("default"))) void wfconv_mex_fail_allocation(long n) {
  __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
  failed_since = false;
  if (n <= 0) return;
  __atomic_store_n(&calls_left, n - 1, __ATOMIC_RELAXED);
  armed_thread = pthread_self();
  __atomic_store_n(&armed, true, __ATOMIC_RELEASE);
}

// Whether the allocation armed last failed; lets every allocation succeed again.
extern "C" __attribute__((visibility("default"))) int wfconv_mex_allocation_failed() {
  __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
  return failed_since ? 1 : 0;
}

// Counts the arming thread's allocation; true for the armed one, which alone fails.
bool wfconv::testing::shim_allocation_fails_now() {
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return false;
  if (!pthread_equal(pthread_self(), armed_thread)) return false;
  if (__atomic_sub_fetch(&calls_left, 1, __ATOMIC_RELAXED) >= 0) return false;
  __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
  failed_since = true;
  return true;
}
