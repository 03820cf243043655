// A shared object for LD_PRELOAD that fails one allocation of the process it is loaded into:
// with WFCONV_FAIL_ALLOCATION=N the N-th call of malloc, calloc or realloc (counted from the
// process's start) returns NULL with ENOMEM, as the system does when memory runs out; with N = 0
// nothing fails, and the count of calls is written at exit into the file WFCONV_COUNT_FILE names.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "tests/allocation_count.h"
#include "tests/failing_allocator.h"

namespace {

using wfconv::testing::allocation_fails_now;
using wfconv::testing::allocations_counted;

struct CountAtExit {
  ~CountAtExit() {
    const char* name = std::getenv("WFCONV_COUNT_FILE");
    if (name == nullptr) return;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", allocations_counted());
    // Straight to the system: at exit the C library's streams may be gone already.
    int file = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    if (length > 0) (void)!::write(file, text, static_cast<std::size_t>(length));
    ::close(file);
  }
} count_at_exit;

}  // namespace

// The shim's one rule, the process-wide count's (allocation_count.h).
bool wfconv::testing::shim_allocation_fails_now() {
  return allocation_fails_now();
}
