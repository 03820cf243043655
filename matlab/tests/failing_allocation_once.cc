// A shared object for LD_PRELOAD under the MEX files' memory test: once a thread calls
// wfconv_mex_fail_allocation(n), that thread's n-th call of malloc, calloc or realloc from then
// on returns NULL with ENOMEM, that one alone. Octave itself then goes on as after any failed
// allocation, so that the test can tell how the call ended and make the next one. The count
// starts at the call, so that what Octave did before does not move it.

#include <pthread.h>

#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

bool armed = false;         // whether an allocation is yet to fail
pthread_t armed_thread;     // the thread whose allocations are counted, while armed
long calls_left = 0;        // that thread's allocations before the one that fails
bool failed_since = false;  // whether the allocation failed since the last arming

bool fails_now() {
  if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE)) return false;
  if (!pthread_equal(pthread_self(), armed_thread)) return false;
  if (__atomic_sub_fetch(&calls_left, 1, __ATOMIC_RELAXED) >= 0) return false;
  __atomic_store_n(&armed, false, __ATOMIC_RELEASE);
  failed_since = true;
  return true;
}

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

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void* calloc(std::size_t count,
                                                               std::size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}
