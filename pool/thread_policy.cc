/*
 * Decides how many threads, buffers and job slots a run gets, then lowers the thread count and
 * switches spinning on or off as commits are timed. A StartPlan is made once and may be cut to the
 * memory obtained. After that, each commit is folded into a PoolObservations that the caller owns
 * and passes back every time, and a fresh ThreadPlan is computed from it. Nothing here locks or
 * keeps state of its own.
 */
#include "pool/thread_policy.h"

#include <chrono>

namespace wfconv {

std::int64_t PolicyClock::steady_now(void*) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

std::size_t threads_to_start(const StartRequest& request, FreeCoresQuestion free_cores) {
  // Comes before the given count is read, so even a request for 3 threads with 4 jobs starts none.
  if (request.jobs <= FEW_JOBS) return 0;
  if (request.threads >= 0) {
    const auto given = static_cast<std::size_t>(request.threads);
    return given < MOST_POOL_THREADS ? given : MOST_POOL_THREADS;
  }
  const unsigned cores = free_cores.ask != nullptr ? free_cores.ask(free_cores.context) : 0;
  if (cores <= 1) return 0;
  const std::size_t most =
      request.light_jobs ? AUTOMATIC_THREADS_FOR_LIGHT_JOBS : AUTOMATIC_THREADS;
  return cores < most ? cores : most;
}

}  // namespace

StartPlan plan_start(const StartRequest& request, FreeCoresQuestion free_cores) {
  StartPlan plan;
  plan.threads = threads_to_start(request, free_cores);
  plan.buffers = plan.threads == 0 ? 1 : plan.threads;
  plan.slots = plan.threads == 0 ? 1 : plan.threads + JOBS_WAITING;
  plan.busy_checks = request.threads == StartRequest::AUTOMATIC && plan.threads > 0;
  plan.wake_every = plan.slots >= SLOTS_FOR_WAKING_ONCE_IN_TWO ? 2 : 1;
  return plan;
}

StartPlan plan_within(const StartPlan& plan, std::size_t buffers, std::size_t slots) {
  StartPlan cut = plan;
  cut.buffers = buffers < plan.buffers ? buffers : plan.buffers;
  cut.slots = slots < plan.slots ? slots : plan.slots;
  if (cut.threads > cut.buffers) cut.threads = cut.buffers;
  // One slot stays beyond the threads: 3 threads with 3 buffers and 2 slots become 1 thread. Needs
  // slots >= 1, or the subtraction would wrap.
  if (cut.threads + 1 > cut.slots) cut.threads = cut.slots - 1;
  cut.busy_checks = plan.busy_checks && cut.threads > 0;
  cut.wake_every = cut.slots >= SLOTS_FOR_WAKING_ONCE_IN_TWO ? 2 : 1;
  return cut;
}

ThreadPlan plan_threads(const PoolObservations& seen) {
  ThreadPlan plan;
  plan.threads = seen.threads_taking;
  // With T threads keeping the file busy, a job waits (T - 1) commits less its formatting for its
  // turn; T - 1 threads keep it as busy while the formatting takes no more than T - 2 commits,
  // that is while a job waits at least one commit's time: a quarter more, to be sure.
  const CommitWindow& window = seen.window;
  const bool slow_file = seen.window_full && window.idle_ns * 8 < window.commit_ns &&
                         window.wait_ns * 4 > window.commit_ns * 5;
  const bool busy = seen.cores_asked && seen.free_cores == 0;
  // The else-if keeps two verdicts from taking two threads; busy is tested first because it alone
  // may go down to one.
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

ThreadPlan plan_after_commit(PoolObservations* seen, const CommitSeen& commit) {
  if (commit.spun == Spin::IN_TIME) ++seen->spins_in_time;
  if (commit.spun == Spin::RUN_OUT) ++seen->spins_run_out;
  const std::int64_t previous = seen->last_done;
  // Updated for untimed jobs too, so the first timed job measures its idle time from a real commit
  // end.
  seen->last_done = commit.done;
  seen->window_full = false;
  if (commit.sequence >= UNTIMED_JOBS) {
    CommitWindow& gathering = seen->gathering;
    gathering.wait_ns += commit.turn_came - commit.ready;
    gathering.commit_ns += commit.done - commit.turn_came;
    // A job ready before the previous commit ended left no gap; adding the negative difference
    // would hide real idle time.
    if (commit.ready > previous) gathering.idle_ns += commit.ready - previous;
    if (++gathering.jobs == WINDOW_JOBS) {
      seen->window_full = true;
      seen->window = gathering;
      gathering = CommitWindow();
    }
  }
  seen->cores_asked = commit.cores_answer > 0;
  // Without an answer machine_busy keeps its value, so spinning stays off, while cores_asked being
  // false stops further thread cuts.
  if (seen->cores_asked) {
    seen->free_cores = commit.cores_answer - 1;
    seen->machine_busy = seen->free_cores == 0;
  }
  const ThreadPlan plan = plan_threads(*seen);
  if (plan.threads < seen->threads_taking) {
    seen->threads_taking = plan.threads;
    seen->gathering = CommitWindow();
  }
  return plan;
}

}  // namespace wfconv
