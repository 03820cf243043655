/*
 * Threads claim jobs by sequence number under the mutex and run them unlocked, so jobs may finish
 * in any order. The done flags let take_oldest restore submission order. Sequence numbers index
 * the ring modulo MOST_JOBS: job 9 reuses slot 1, so job 1 must be taken first.
 */
#include "platform/ordered_jobs.h"

namespace wfconv {

OrderedJobs::~OrderedJobs() {
  stop();
}

std::size_t OrderedJobs::start(std::size_t wanted, const ThreadStarter& starter) {
  if (wanted > MOST_THREADS) wanted = MOST_THREADS;
  while (starter.start != nullptr && started < wanted &&
         starter.start(starter.context, &OrderedJobs::work, this, &threads[started])) {
    ++started;
  }
  return started;
}

void OrderedJobs::stop() {
  {
    MutexLock lock(&mutex);
    stopping = true;
  }
  job_ready.signal_all();
  // Joined with the mutex released, since a thread must lock it again to see stopping.
  for (std::size_t k = 0; k < started; ++k) threads[k].join();
  started = 0;
}

void OrderedJobs::work(void* pool) {
  static_cast<OrderedJobs*>(pool)->run_submitted();
}

void OrderedJobs::run_submitted() {
  mutex.lock();
  for (;;) {
    while (!stopping && next_to_run == submitted) job_ready.wait(&mutex);
    if (stopping) break;
    const std::uint64_t sequence = next_to_run++;
    void* job = jobs[sequence % MOST_JOBS];
    mutex.unlock();
    run_job(job_context, job);
    mutex.lock();
    done[sequence % MOST_JOBS] = true;
    // If job 2 finishes while taken is 0, nobody waits for it: take_oldest later finds its flag
    // set.
    if (sequence == taken) job_done.signal();
  }
  mutex.unlock();
}

void OrderedJobs::submit(void* job) {
  bool inline_run = started == 0;
  if (inline_run) run_job(job_context, job);
  MutexLock lock(&mutex);
  const std::size_t slot = submitted % MOST_JOBS;
  jobs[slot] = job;
  done[slot] = inline_run;
  ++submitted;
  if (inline_run) {
    // Marks the job as claimed, so a thread started later does not run it again.
    next_to_run = submitted;
  } else {
    job_ready.signal();
  }
}

void* OrderedJobs::take_oldest() {
  MutexLock lock(&mutex);
  if (taken == submitted) return nullptr;
  const std::size_t slot = taken % MOST_JOBS;
  while (!done[slot]) job_done.wait(&mutex);
  ++taken;
  return jobs[slot];
}

}  // namespace wfconv
