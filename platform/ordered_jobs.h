// A small pool that runs jobs on a few threads of its own, or on the caller's thread when it has
// none, and gives them back in the order they were submitted. It knows nothing of what a job is:
// one function runs every job, with the pool's context and the job's own pointer.

#ifndef WFCONV_PLATFORM_ORDERED_JOBS_H_
#define WFCONV_PLATFORM_ORDERED_JOBS_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_services.h"
#include "platform/thread_sync.h"

namespace wfconv {

// Runs one job: context is the pool's, job the submitter's.
using JobFunction = void (*)(void* context, void* job);
// How threads are started: the platform's way, or a test's (to count or refuse them), which
// gets its own context with every call. A null start starts no thread at all.
struct ThreadStarter {
  bool (*start)(void* context, ThreadBody body, void* body_context,
                SystemThread* started) = &start_on_platform;
  void* context = nullptr;

  static bool start_on_platform(void*, ThreadBody body, void* body_context, SystemThread* started) {
    return start_system_thread(body, body_context, started);
  }
  // The starter that starts none.
  static ThreadStarter none() {
    ThreadStarter starter;
    starter.start = nullptr;
    return starter;
  }
};

class OrderedJobs {
 public:
  static constexpr std::size_t MOST_THREADS = 4;
  // The most jobs submitted and not yet taken back.
  static constexpr std::size_t MOST_JOBS = 8;

  OrderedJobs(JobFunction run, void* context) : run_job(run), job_context(context) {}
  // Waits for the jobs being run, runs no other, and joins the threads.
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Starts up to `threads` threads (at most MOST_THREADS) through starter, before any job is
  // submitted. Returns how many run: fewer, or none, when the system refuses them.
  std::size_t start(std::size_t threads, const ThreadStarter& starter);
  // Ends the threads, as the destructor does; jobs submitted afterwards run inline.
  void stop() EXCLUDES(mutex);
  std::size_t thread_count() const { return started; }

  // Submits a job; with no threads it runs here and now. At most MOST_JOBS may be outstanding.
  void submit(void* job) EXCLUDES(mutex);
  // The oldest job submitted and not yet taken, once it has run; nullptr when none is left.
  void* take_oldest() EXCLUDES(mutex);

 private:
  static void work(void* pool);
  void run_submitted() EXCLUDES(mutex);

  const JobFunction run_job;
  void* const job_context;
  // The threads, written by the owner's thread alone, before any job and at the stop.
  SystemThread threads[MOST_THREADS];
  std::size_t started = 0;

  Mutex mutex;
  CondVar job_ready;  // the threads wait here for a job or the stop
  CondVar job_done;   // take_oldest waits here for the oldest job to have run
  // A ring of the outstanding jobs by sequence number: [taken, submitted) are outstanding, of
  // which [next_to_run, submitted) still wait for a thread.
  void* jobs[MOST_JOBS] GUARDED_BY(mutex) = {};
  bool done[MOST_JOBS] GUARDED_BY(mutex) = {};
  std::uint64_t taken GUARDED_BY(mutex) = 0;
  std::uint64_t next_to_run GUARDED_BY(mutex) = 0;
  std::uint64_t submitted GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;
};

}  // namespace wfconv

#endif  // WFCONV_PLATFORM_ORDERED_JOBS_H_
