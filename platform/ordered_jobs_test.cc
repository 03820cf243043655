#include "platform/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wfconv {
namespace {

// A job that takes longer the earlier it was submitted, so that threads finish out of order,
// and notes the thread that ran it.
struct Job {
  int number = 0;
  std::thread::id ran_on;
};

void run_job(void* context, void* job) {
  auto* count = static_cast<std::atomic<int>*>(context);
  Job& taken = *static_cast<Job*>(job);
  std::this_thread::sleep_for(std::chrono::microseconds(300 * (8 - taken.number % 8)));
  taken.ran_on = std::this_thread::get_id();
  ++*count;
}

// Refuses every thread, counting the refusals in its context, an int.
bool refused_start(void* refusals, ThreadBody, void*, SystemThread*) {
  ++*static_cast<int*>(refusals);
  return false;
}

TEST(OrderedJobs, GivesJobsBackInTheOrderSubmitted) {
  for (std::size_t threads : {0u, 1u, 3u, 4u}) {
    std::atomic<int> count{0};
    OrderedJobs pool(&run_job, &count);
    EXPECT_EQ(pool.start(threads, ThreadStarter{}), threads);
    std::vector<Job> jobs(40);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      jobs[k].number = static_cast<int>(k);
      pool.submit(&jobs[k]);
      if (k + 1 - taken == OrderedJobs::MOST_JOBS) {
        EXPECT_EQ(pool.take_oldest(), &jobs[taken]) << threads << " threads";
        ++taken;
      }
    }
    for (; taken < jobs.size(); ++taken) {
      EXPECT_EQ(pool.take_oldest(), &jobs[taken]) << threads << " threads";
    }
    EXPECT_EQ(pool.take_oldest(), nullptr);
    EXPECT_EQ(count, 40);
    std::size_t elsewhere = 0;
    for (const Job& job : jobs) elsewhere += job.ran_on != std::this_thread::get_id();
    // With threads every job runs on one of them; without, every one runs here.
    EXPECT_EQ(elsewhere, threads > 0 ? jobs.size() : 0u) << threads << " threads";
  }
}

TEST(OrderedJobs, RunsInlineWhenThreadsAreRefusedOrStopped) {
  std::atomic<int> count{0};
  OrderedJobs refused(&run_job, &count);
  int refusals = 0;
  ThreadStarter refusing;
  refusing.start = &refused_start;
  refusing.context = &refusals;
  EXPECT_EQ(refused.start(3, refusing), 0u);
  EXPECT_EQ(refusals, 1);  // the first refusal ends the asking
  EXPECT_EQ(refused.start(2, ThreadStarter::none()), 0u);
  Job job;
  refused.submit(&job);
  EXPECT_EQ(count, 1);  // run at once, here
  EXPECT_EQ(job.ran_on, std::this_thread::get_id());
  EXPECT_EQ(refused.take_oldest(), &job);

  OrderedJobs stopped(&run_job, &count);
  EXPECT_EQ(stopped.start(OrderedJobs::MOST_THREADS + 3, ThreadStarter{}),
            OrderedJobs::MOST_THREADS);
  stopped.stop();
  EXPECT_EQ(stopped.thread_count(), 0u);
  Job after;
  stopped.submit(&after);
  EXPECT_EQ(after.ran_on, std::this_thread::get_id());
  EXPECT_EQ(stopped.take_oldest(), &after);
}

TEST(OrderedJobs, TheDestructorWaitsForTheJobsBeingRun) {
  std::atomic<int> count{0};
  std::vector<Job> jobs(4);
  {
    OrderedJobs pool(&run_job, &count);
    ASSERT_EQ(pool.start(4, ThreadStarter{}), 4u);
    for (Job& job : jobs) pool.submit(&job);
    while (count == 0) std::this_thread::yield();
  }  // the threads are joined: no job runs after this
  const int after = count;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(count, after);
}

}  // namespace
}  // namespace wfconv
