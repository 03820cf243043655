// malloc, calloc and realloc for a shim preloaded in place of glibc's allocator: each returns
// NULL with ENOMEM when the shim's own wfconv::testing::shim_allocation_fails_now() says so, and
// otherwise hands the call to glibc. Included by exactly one file of each shim, as it defines the
// three functions; it uses no C++ library, so a shim that must load without it stays so.

#ifndef WFCONV_TESTS_FAILING_ALLOCATOR_H_
#define WFCONV_TESTS_FAILING_ALLOCATOR_H_

#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace wfconv::testing {

// Defined by the including shim: whether the allocation being made now is to fail. Called on
// every allocation of the process, from any thread, so it takes no memory and no lock.
__attribute__((visibility("hidden"))) bool shim_allocation_fails_now();

}  // namespace wfconv::testing

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (wfconv::testing::shim_allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" __attribute__((visibility("default"))) void* calloc(std::size_t count,
                                                               std::size_t size) {
  if (wfconv::testing::shim_allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" __attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
  if (wfconv::testing::shim_allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

#endif  // WFCONV_TESTS_FAILING_ALLOCATOR_H_
