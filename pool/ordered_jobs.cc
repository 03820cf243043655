#include "pool/ordered_jobs.h"

namespace wfconv {

OrderedJobs::OrderedJobs(JobFunction format, JobFunction commit, void* context,
                         const PoolTuning& pool_tuning)
    : format_job(format), commit_job(commit), job_context(context), tuning(pool_tuning) {}

OrderedJobs::~OrderedJobs() {
  finish();
  {
    MutexLock lock(&mutex);
    stopping = true;
  }
  job_ready.signal_all();
  retired.signal_all();
  for (std::size_t k = 0; k < started; ++k) threads[k].join();
}

std::size_t OrderedJobs::start(std::size_t wanted, const ThreadStarter& starter) {
  if (wanted > MOST_THREADS) wanted = MOST_THREADS;
  {
    MutexLock lock(&mutex);
    thread_limit = wanted;  // before any thread runs: each reads it
  }
  while (starter.start != nullptr && started < wanted) {
    seats[started] = {this, started};
    if (!starter.start(starter.context, &OrderedJobs::serve, &seats[started], &threads[started]))
      break;
    ++started;
  }
  MutexLock lock(&mutex);
  thread_limit = started;
  // No commit runs yet: the observations are this thread's alone.
  turn.take();
  seen.threads_taking = started;
  turn.pass();
  return started;
}

void OrderedJobs::serve(void* seat) {
  const Seat& mine = *static_cast<Seat*>(seat);
  mine.pool->take_jobs(mine.index);
}

void OrderedJobs::take_jobs(std::size_t index) {
  for (;;) {
    std::uint64_t sequence;
    void* job;
    {
      MutexLock lock(&mutex);
      while (!stopping && index < thread_limit && next_to_run == submitted) {
        job_ready.wait(&mutex);
      }
      if (!stopping && index >= thread_limit) {
        // Retired by the plan: a wake-up meant for a thread that takes jobs goes on to one.
        job_ready.signal();
        while (!stopping) retired.wait(&mutex);
      }
      if (stopping) return;  // every job was committed before the end was asked for
      sequence = next_to_run++;
      job = jobs[sequence % MOST_JOBS];
    }
    run_job(sequence, job, index);
  }
}

void OrderedJobs::submit(void* job) {
  std::uint64_t sequence;
  {
    MutexLock lock(&mutex);
    while (submitted - committed.load(std::memory_order_relaxed) >= MOST_JOBS) {
      submitter_waits_for = submitted - MOST_JOBS + 1;
      job_committed.wait(&mutex);
    }
    submitter_waits_for = 0;
    sequence = submitted++;
    jobs[sequence % MOST_JOBS] = job;
    if (started == 0) next_to_run = submitted;  // run below, on this thread
  }
  if (started == 0) {
    run_job(sequence, job, 0);
  } else {
    job_ready.signal();
  }
}

void OrderedJobs::wait_until_committed(std::uint64_t count) {
  MutexLock lock(&mutex);
  while (committed.load(std::memory_order_relaxed) < count) {
    submitter_waits_for = count;
    job_committed.wait(&mutex);
  }
  submitter_waits_for = 0;
}

void OrderedJobs::finish() {
  std::uint64_t all;
  {
    MutexLock lock(&mutex);
    all = submitted;
  }
  wait_until_committed(all);
}

// Formats the job, waits for its turn and commits it, timing each step for the policy.
void OrderedJobs::run_job(std::uint64_t sequence, void* job, std::size_t worker) {
  format_job(job_context, job, worker);
  CommitSeen commit;
  commit.sequence = sequence;
  commit.ready = tuning.clock.now(tuning.clock.context);
  commit.spun = wait_for_turn(sequence);
  commit.turn_came = tuning.clock.now(tuning.clock.context);
  begin_commit(sequence);
  commit_job(job_context, job, worker);
  commit.done = tuning.clock.now(tuning.clock.context);
  observe(commit);
  pass_turn(sequence);
  // Asked once the turn is passed, so that the question never delays a commit; the next commit
  // reads the answer.
  if (tuning.free_cores.ask != nullptr && (sequence + 1) % BUSY_CHECK_JOBS == 0) {
    free_cores_answer.store(tuning.free_cores.ask(tuning.free_cores.context) + 1,
                            std::memory_order_relaxed);
  }
}

bool OrderedJobs::spin_for_turn(std::uint64_t sequence, std::int64_t limit_ns) {
  const std::int64_t deadline = tuning.clock.now(tuning.clock.context) + limit_ns;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (committed.load(std::memory_order_acquire) == sequence) return true;
      pause_while_spinning();
    }
    if (tuning.clock.now(tuning.clock.context) >= deadline) return false;
  }
}

Spin OrderedJobs::wait_for_turn(std::uint64_t sequence) {
  Spin spun = Spin::NONE;
  const std::int64_t limit = spin_limit_ns.load(std::memory_order_relaxed);
  bool may_spin = limit > 0;
  const std::size_t slot = sequence % MOST_JOBS;
  while (committed.load(std::memory_order_acquire) != sequence) {
    if (may_spin && begun.load(std::memory_order_acquire) >= sequence) {
      const bool in_time = spin_for_turn(sequence, limit);
      spun = in_time ? Spin::IN_TIME : Spin::RUN_OUT;
      if (in_time) break;
      may_spin = false;
    }
    MutexLock lock(&mutex);
    // Woken when the turn comes, or, while this wait may spin, when the commit before begins.
    while (committed.load(std::memory_order_relaxed) != sequence &&
           !(may_spin && begun.load(std::memory_order_relaxed) >= sequence)) {
      sleeping[slot] = true;
      turn_near[slot].wait(&mutex);
    }
    sleeping[slot] = false;
  }
  turn.take();
  return spun;
}

// Marks the commit of job `sequence` as begun, waking the next job's thread if it sleeps, so that
// it may spin through this commit instead of waking after it.
void OrderedJobs::begin_commit(std::uint64_t sequence) {
  const std::size_t next = (sequence + 1) % MOST_JOBS;
  bool wake;
  {
    MutexLock lock(&mutex);
    begun.store(sequence + 1, std::memory_order_release);
    wake = sleeping[next];
  }
  if (wake) turn_near[next].signal();
}

void OrderedJobs::observe(const CommitSeen& timed) {
  CommitSeen commit = timed;
  commit.cores_answer = free_cores_answer.exchange(0, std::memory_order_relaxed);
  const std::size_t taking = seen.threads_taking;
  const ThreadPlan plan = plan_after_commit(&seen, commit);
  spin_limit_ns.store(plan.spin_limit_ns, std::memory_order_relaxed);
  if (plan.threads >= taking) return;
  {
    MutexLock lock(&mutex);
    thread_limit = plan.threads;
  }
  job_ready.signal_all();  // a thread now past the limit that waits for a job retires
}

void OrderedJobs::pass_turn(std::uint64_t sequence) {
  const std::size_t next = (sequence + 1) % MOST_JOBS;
  bool wake;
  bool wake_submitter;
  turn.pass();
  {
    MutexLock lock(&mutex);
    committed.store(sequence + 1, std::memory_order_release);
    wake = sleeping[next];
    wake_submitter = submitter_waits_for != 0 && sequence + 1 >= submitter_waits_for;
  }
  if (wake) turn_near[next].signal();
  if (wake_submitter) job_committed.signal();
}

}  // namespace wfconv
