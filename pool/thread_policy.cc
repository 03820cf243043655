#include "pool/thread_policy.h"

#include <chrono>

namespace wfconv {

std::int64_t PolicyClock::steady_now(void*) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::size_t threads_to_start(int asked, unsigned free_cores, std::uint64_t jobs, bool light_jobs) {
  if (jobs <= FEW_JOBS) return 0;
  if (asked >= 0) {
    const auto given = static_cast<std::size_t>(asked);
    return given < MOST_POOL_THREADS ? given : MOST_POOL_THREADS;
  }
  if (free_cores <= 1) return 0;
  const std::size_t most = light_jobs ? AUTOMATIC_THREADS_FOR_LIGHT_JOBS : AUTOMATIC_THREADS;
  return free_cores < most ? free_cores : most;
}

ThreadPlan plan_threads(const PoolObservations& seen) {
  ThreadPlan plan;
  plan.threads = seen.threads_taking;
  // With T threads keeping the file busy, a job waits (T - 1) commits less its formatting for its
  // turn; T - 1 threads keep it as busy while the formatting takes no more than T - 2 commits,
  // that is while a job waits at least one commit's time: a quarter more, to be sure.
  const bool slow_file = seen.window_full && seen.window_idle_ns * 8 < seen.window_commit_ns &&
                         seen.window_wait_ns * 4 > seen.window_commit_ns * 5;
  const bool busy = seen.cores_asked && seen.free_cores == 0;
  if (busy && plan.threads > 1) {
    --plan.threads;
  } else if (slow_file && plan.threads > FEWEST_FOR_SLOW_FILE) {
    --plan.threads;
  }
  // A few spins may run out before the first ones in time are counted.
  const bool spins_pay =
      seen.spins_run_out <= 1 || (seen.spins_run_out - 1) * SPINS_PER_RUN_OUT <= seen.spins_in_time;
  plan.spin_limit_ns = spins_pay && !seen.machine_busy ? SPIN_LIMIT_NS : 0;
  return plan;
}

}  // namespace wfconv
