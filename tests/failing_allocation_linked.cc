// The failing allocator of a test build of wfconv where none can be preloaded (Windows): the
// build's own objects, their calls of malloc, calloc and realloc renamed by objcopy to the
// functions here, linked with the C and C++ runtimes as they are. With WFCONV_FAIL_ALLOCATION=N
// the N-th such call (counted from the process's start) returns NULL with ENOMEM, as the system
// does when memory runs out; with N = 0 nothing fails, and the count of calls is written at exit
// into the file WFCONV_COUNT_FILE names. The runtimes' own calls are neither failed nor counted.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "tests/allocation_count.h"

namespace {

using wfconv::testing::allocation_fails_now;
using wfconv::testing::allocations_counted;

struct CountAtExit {
  ~CountAtExit() {
    const char* name = std::getenv("WFCONV_COUNT_FILE");
    if (name == nullptr) return;
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr) return;
    std::fprintf(file, "%ld\n", allocations_counted());
    std::fclose(file);
  }
} count_at_exit;

}  // namespace

extern "C" void* wfconv_failing_malloc(std::size_t size) {
  if (allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(size);
}

extern "C" void* wfconv_failing_calloc(std::size_t count, std::size_t size) {
  if (allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::calloc(count, size);
}

extern "C" void* wfconv_failing_realloc(void* block, std::size_t size) {
  if (allocation_fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::realloc(block, size);
}
