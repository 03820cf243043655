#include "pool/ordered_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace wfconv {
namespace {

// Runs body, and ends the test process if it has not returned within a minute: a pool that
// loses a wake-up hangs, and must fail fast rather than wait for the test runner's limit.
template <typename Body>
void within_a_minute(Body body) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, std::chrono::minutes(1), [&] { return done; })) {
      std::fputs("the pool hung: a wake-up was lost\n", stderr);
      std::abort();
    }
  });
  body();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
}

// A job whose format step takes longer the earlier it was submitted, so that the threads finish
// formatting out of order, and which notes the threads that ran its steps.
struct Job {
  int number = 0;
  std::thread::id formatted_on;
  std::thread::id committed_on;
  std::size_t worker = 0;
};

// What the commits share: written by each commit with no lock of its own, so that a commit that
// does not see the one before it complete is a data race (ThreadSanitizer reports it).
struct Commits {
  std::vector<int> order;
  std::vector<std::size_t> workers;
};

void format_job(void*, void* job, std::size_t worker) {
  Job& taken = *static_cast<Job*>(job);
  volatile unsigned spin = 0;
  for (int k = 0; k < 2000 * (8 - taken.number % 8); ++k) spin = spin + 1u;
  taken.formatted_on = std::this_thread::get_id();
  taken.worker = worker;
}

void commit_job(void* context, void* job, std::size_t worker) {
  Commits& commits = *static_cast<Commits*>(context);
  Job& taken = *static_cast<Job*>(job);
  taken.committed_on = std::this_thread::get_id();
  commits.order.push_back(taken.number);
  commits.workers.push_back(worker);
}

// Refuses every thread, counting the refusals in its context, an int.
bool refused_start(void* refusals, ThreadBody, void*, SystemThread*) {
  ++*static_cast<int*>(refusals);
  return false;
}

// A clock that jumps a second at every reading: every spin runs out at once, so that every wait
// for a turn ends asleep and needs its wake-up. Its context is the reading, an atomic.
std::int64_t jumping_clock(void* context) {
  return static_cast<std::atomic<std::int64_t>*>(context)->fetch_add(1000 * 1000 * 1000);
}

// Submits `count` jobs to a pool of `threads` threads as the rows' driver does: from a ring of
// `slots` jobs of its own, each reused once jobs_committed() (or, when it has to wait,
// wait_until_committed) says it is committed, its record read first. Checks that every job was
// committed in the order submitted, on the thread that formatted it.
void expect_commits_in_order(std::size_t threads, const PoolTuning& tuning, int count,
                             std::size_t slots) {
  Commits commits;
  std::vector<Job> ring(slots < static_cast<std::size_t>(count) ? slots
                                                                : static_cast<std::size_t>(count));
  std::vector<Job> done(static_cast<std::size_t>(count));
  within_a_minute([&] {
    OrderedJobs pool(&format_job, &commit_job, &commits, tuning);
    ASSERT_EQ(pool.start(threads, ThreadStarter{}), threads);
    for (int k = 0; k < count; ++k) {
      const auto at = static_cast<std::size_t>(k);
      Job& job = ring[at % ring.size()];
      if (at >= ring.size()) {
        const std::uint64_t needed = at - ring.size() + 1;
        if (pool.jobs_committed() < needed) pool.wait_until_committed(needed);
        done[static_cast<std::size_t>(job.number)] = job;
      }
      job = Job();
      job.number = k;
      pool.submit(&job);
    }
    pool.finish();
    EXPECT_EQ(pool.jobs_committed(), done.size());
  });
  for (const Job& job : ring) done[static_cast<std::size_t>(job.number)] = job;
  ASSERT_EQ(commits.order.size(), done.size()) << threads << " threads";
  for (int k = 0; k < count; ++k) {
    const Job& job = done[static_cast<std::size_t>(k)];
    EXPECT_EQ(commits.order[static_cast<std::size_t>(k)], k) << threads << " threads";
    EXPECT_EQ(job.committed_on, job.formatted_on) << "job " << k << ", " << threads << " threads";
    EXPECT_EQ(commits.workers[static_cast<std::size_t>(k)], job.worker);
    // With threads every job runs on one of them; without, on the caller's.
    EXPECT_EQ(job.formatted_on == std::this_thread::get_id(), threads == 0) << threads;
    EXPECT_LT(job.worker, threads == 0 ? 1 : threads);
  }
}

TEST(OrderedJobs, CommitsInTheOrderSubmittedOnTheThreadThatFormatted) {
  for (std::size_t threads : {0u, 1u, 2u, 3u, 4u}) {
    expect_commits_in_order(threads, PoolTuning{}, 400, threads + 3);
    // A submitter that never waits of its own: submit() waits while MOST_JOBS are outstanding.
    expect_commits_in_order(threads, PoolTuning{}, 100, 1000);
  }
}

TEST(OrderedJobs, EveryWaitThatSleepsIsWoken) {
  // Every spin runs out at once, so each commit turn is handed over through the sleeping
  // thread's wake-up: one lost, and the pool hangs.
  std::atomic<std::int64_t> reading{0};
  PoolTuning sleepy;
  sleepy.clock.now = &jumping_clock;
  sleepy.clock.context = &reading;
  for (std::size_t threads : {1u, 2u, 4u})
    expect_commits_in_order(threads, sleepy, 300, threads + 3);
}

// Submits every job, numbered in order, to a pool of four threads, seven outstanding at most, and
// waits for their commits.
void run_on_four_threads(JobFunction format, JobFunction commit, void* context,
                         const PoolTuning& tuning, std::vector<Job>* jobs) {
  within_a_minute([&] {
    OrderedJobs pool(format, commit, context, tuning);
    ASSERT_EQ(pool.start(4, ThreadStarter{}), 4u);
    for (std::size_t k = 0; k < jobs->size(); ++k) {
      if (k >= 7) pool.wait_until_committed(k - 6);
      (*jobs)[k].number = static_cast<int>(k);
      pool.submit(&(*jobs)[k]);
    }
    pool.finish();
  });
}

// Every one of `count` jobs committed once, in the order they were submitted.
void expect_committed_in_order(const Commits& commits, std::size_t count) {
  ASSERT_EQ(commits.order.size(), count);
  for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(commits.order[k], static_cast<int>(k)) << k;
}

// Free cores that run out: none from the first question on. Counts the questions.
unsigned no_core_free(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
  return 0;
}

TEST(OrderedJobs, ABusyMachineLeavesOneThreadTakingJobs) {
  // The policy lowers the limit one thread each time it hears of no free core; the threads past
  // it take no job, and every job is still committed in order.
  std::atomic<int> asked{0};
  PoolTuning busy;
  busy.free_cores = {&no_core_free, &asked};
  Commits commits;
  std::vector<Job> jobs(200);
  run_on_four_threads(&format_job, &commit_job, &commits, busy, &jobs);
  EXPECT_GE(asked.load(), 3) << "the free cores were asked every few commits";
  expect_committed_in_order(commits, jobs.size());
  // The last jobs all ran on one thread, the first of the pool's.
  for (std::size_t k = jobs.size() - 50; k < jobs.size(); ++k) EXPECT_EQ(jobs[k].worker, 0u) << k;
}

// Free cores that run out at the first question only: none then, eight at every later one.
unsigned busy_once(void* context) {
  return static_cast<std::atomic<int>*>(context)->fetch_add(1) == 0 ? 0u : 8u;
}

// What the jobs of OneAnswerOfNoFreeCoreStopsOneThreadOnly share: their order, and whether a
// thread other than the first has formatted a late job.
struct LateJobs {
  Commits commits;
  std::atomic<bool> others_formatted{false};
  std::atomic<bool> gave_up{false};
};

// From job 100 on, the pool's first thread waits (five seconds at most, once) for another thread
// to format a late job, so that a pool that lets only one thread take jobs shows it.
void format_late_job(void* context, void* job, std::size_t worker) {
  LateJobs& late = *static_cast<LateJobs*>(context);
  format_job(context, job, worker);
  if (static_cast<Job*>(job)->number < 100) return;
  if (worker != 0) {
    late.others_formatted = true;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!late.others_formatted && !late.gave_up) {
    if (std::chrono::steady_clock::now() > deadline) late.gave_up = true;
    std::this_thread::yield();
  }
}

void commit_late_job(void* context, void* job, std::size_t worker) {
  commit_job(&static_cast<LateJobs*>(context)->commits, job, worker);
}

TEST(OrderedJobs, OneAnswerOfNoFreeCoreStopsOneThreadOnly) {
  // The answer counts for the commit that reads it: one thread of four stops, and the three
  // others go on taking jobs although no answer comes in for the next seven commits.
  std::atomic<int> asked{0};
  PoolTuning tuning;
  tuning.free_cores = {&busy_once, &asked};
  LateJobs late;
  std::vector<Job> jobs(300);
  run_on_four_threads(&format_late_job, &commit_late_job, &late, tuning, &jobs);
  EXPECT_GE(asked.load(), 2);
  EXPECT_TRUE(late.others_formatted) << "one answer of no free core stopped all threads but one";
  for (std::size_t k = 100; k < jobs.size(); ++k) EXPECT_LT(jobs[k].worker, 3u) << k;
  expect_committed_in_order(late.commits, jobs.size());
}

TEST(OrderedJobs, RunsInlineWhenThreadsAreRefused) {
  Commits commits;
  OrderedJobs refused(&format_job, &commit_job, &commits);
  int refusals = 0;
  ThreadStarter refusing;
  refusing.start = &refused_start;
  refusing.context = &refusals;
  EXPECT_EQ(refused.start(3, refusing), 0u);
  EXPECT_EQ(refusals, 1);  // the first refusal ends the asking
  Job job;
  refused.submit(&job);
  EXPECT_EQ(refused.jobs_committed(), 1u);  // formatted and committed at once, here
  EXPECT_EQ(job.committed_on, std::this_thread::get_id());
  OrderedJobs none(&format_job, &commit_job, &commits);
  EXPECT_EQ(none.start(2, ThreadStarter::none()), 0u);
  // At most MOST_THREADS, however many are asked for.
  OrderedJobs most(&format_job, &commit_job, &commits);
  EXPECT_EQ(most.start(OrderedJobs::MOST_THREADS + 3, ThreadStarter{}), OrderedJobs::MOST_THREADS);
}

TEST(OrderedJobs, TheDestructorFinishesEveryJobSubmitted) {
  Commits commits;
  std::vector<Job> jobs(OrderedJobs::MOST_JOBS);
  within_a_minute([&] {
    OrderedJobs pool(&format_job, &commit_job, &commits);
    ASSERT_EQ(pool.start(3, ThreadStarter{}), 3u);
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      jobs[k].number = static_cast<int>(k);
      pool.submit(&jobs[k]);
    }
  });  // committed and joined here: nothing runs after this
  expect_committed_in_order(commits, jobs.size());
}

}  // namespace
}  // namespace wfconv
