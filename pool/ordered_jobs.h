// A small pool that runs jobs in two steps: each job is formatted on one of a few threads of the
// pool's own, several at once, and then committed on that same thread in the order the jobs were
// submitted, from the cache that has just filled it. With no threads, submit() runs both steps
// on the caller's thread at once: one job function, run inline or pooled by one `if`. One
// function formats every job and one commits it, both with the pool's context, the job's own
// pointer and the thread's number; the pool knows nothing else of what a job is.
//
// A thread waits for its commit turn by spinning (with the pause hint, no system call) while the
// job before its own is being committed, and by sleeping otherwise. How many threads take jobs,
// and how long a wait may spin, is thread_policy.h's: the pool times every job through the
// policy's clock, asks for the free cores when told to, and lowers its thread limit as the plan
// says. Nothing a job writes depends on the plan.

#ifndef WFCONV_POOL_ORDERED_JOBS_H_
#define WFCONV_POOL_ORDERED_JOBS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/file_services.h"
#include "pool/thread_policy.h"
#include "pool/thread_sync.h"

namespace wfconv {

// One step of a job: context is the pool's, job the submitter's, and worker the pool thread that
// runs it (counted from 0; 0 too for the caller's thread when the pool has none), so that a job
// may use that thread's own scratch.
using JobFunction = void (*)(void* context, void* job, std::size_t worker);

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

// The turn to commit: held by one job's thread at a time, from its wait for the turn to its pass,
// in the order the jobs were submitted. What only commits touch is WFCONV_GUARDED_BY it.
class WFCONV_CAPABILITY("commit turn") CommitTurn {
 public:
  // For a commit function, which the pool always calls holding the turn: tells the analysis so.
  void assert_held() const WFCONV_ASSERT_CAPABILITY(this) {}

 private:
  friend class OrderedJobs;
  void take() WFCONV_ACQUIRE() {}
  void pass() WFCONV_RELEASE() {}
};

// The seams of the pool's policy: its clock, and the free cores, which the pool asks for every
// BUSY_CHECK_JOBS commits when the question is set (when the start plan says so).
struct PoolTuning {
  PolicyClock clock;
  FreeCoresQuestion free_cores;
};

class OrderedJobs {
 public:
  static constexpr std::size_t MOST_THREADS = MOST_POOL_THREADS;
  // The most jobs submitted and not yet committed.
  static constexpr std::size_t MOST_JOBS = MOST_JOB_SLOTS;

  OrderedJobs(JobFunction format, JobFunction commit, void* context, const PoolTuning& tuning = {});
  // Finishes every job submitted, then ends and joins the threads.
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Starts up to `threads` threads (at most MOST_THREADS) through starter, before any job is
  // submitted. Returns how many run: fewer, or none, when the system refuses them.
  std::size_t start(std::size_t threads, const ThreadStarter& starter) WFCONV_REQUIRES(!mutex);

  // Submits the next job, waiting while MOST_JOBS are outstanding; with no threads it is
  // formatted and committed here and now.
  void submit(void* job) WFCONV_REQUIRES(!mutex);
  // Returns once the first `jobs` jobs submitted are committed: their pointers are then the
  // submitter's again, and everything their steps wrote is visible.
  void wait_until_committed(std::uint64_t jobs) WFCONV_REQUIRES(!mutex);
  // The jobs committed so far; the first that many are the submitter's again, as after
  // wait_until_committed.
  std::uint64_t jobs_committed() const { return committed.load(std::memory_order_acquire); }
  // Returns once every job submitted is committed.
  void finish() WFCONV_REQUIRES(!mutex);

  // The turn that every commit holds, for the analysis of what the commits share.
  const CommitTurn* commit_turn() const { return &turn; }

 private:
  struct Seat {
    OrderedJobs* pool;
    std::size_t index;  // a thread of index thread_limit or more takes no job
  };
  static void serve(void* seat) WFCONV_NO_THREAD_SAFETY_ANALYSIS;  // a new thread holds nothing
  void take_jobs(std::size_t index) WFCONV_REQUIRES(!mutex);
  void run_job(std::uint64_t sequence, void* job, std::size_t worker) WFCONV_REQUIRES(!mutex);
  Spin wait_for_turn(std::uint64_t sequence) WFCONV_ACQUIRE(turn) WFCONV_REQUIRES(!mutex);
  bool spin_for_turn(std::uint64_t sequence, std::int64_t limit_ns);
  void begin_commit(std::uint64_t sequence) WFCONV_REQUIRES(turn, !mutex);
  void observe(const CommitSeen& commit) WFCONV_REQUIRES(turn, !mutex);
  void pass_turn(std::uint64_t sequence) WFCONV_RELEASE(turn) WFCONV_REQUIRES(!mutex);

  const JobFunction format_job;
  const JobFunction commit_job;
  void* const job_context;
  const PoolTuning tuning;
  // The threads, written by the owner's thread alone, before any job and at the end.
  SystemThread threads[MOST_THREADS];
  Seat seats[MOST_THREADS] = {};
  std::size_t started = 0;

  CommitTurn turn;
  // The plan's spin limit, set by the commits and read by the threads waiting for a turn.
  std::atomic<std::int64_t> spin_limit_ns{SPIN_LIMIT_NS};
  // The jobs committed, and the jobs whose commits have begun: stored with mutex held and in
  // release order, read without it (acquire) by a spinning thread, which then reads what the
  // commit before its own wrote.
  std::atomic<std::uint64_t> committed{0};
  std::atomic<std::uint64_t> begun{0};
  // The free cores last asked for, plus one; 0 once a commit has read them. A hint alone: no
  // other data is published with it.
  std::atomic<unsigned> free_cores_answer{0};

  // What the commits observe, one at a time.
  PoolObservations seen WFCONV_GUARDED_BY(turn);

  Mutex mutex;
  CondVar job_ready;             // the threads within the limit wait here for a job or the end
  CondVar retired;               // the threads past it wait here for the end
  CondVar job_committed;         // the submitter waits here for a commit
  CondVar turn_near[MOST_JOBS];  // job n's thread sleeps on [n % MOST_JOBS] for its turn
  bool sleeping[MOST_JOBS] WFCONV_GUARDED_BY(mutex) = {};
  // The commits the submitter waits for, woken only once they are made; 0 while it runs.
  std::uint64_t submitter_waits_for WFCONV_GUARDED_BY(mutex) = 0;
  // A ring of the outstanding jobs by sequence number: [committed, submitted) are outstanding,
  // of which [next_to_run, submitted) still wait for a thread.
  void* jobs[MOST_JOBS] WFCONV_GUARDED_BY(mutex) = {};
  std::uint64_t next_to_run WFCONV_GUARDED_BY(mutex) = 0;
  std::uint64_t submitted WFCONV_GUARDED_BY(mutex) = 0;
  std::size_t thread_limit WFCONV_GUARDED_BY(mutex) = 0;
  bool stopping WFCONV_GUARDED_BY(mutex) = false;
};

}  // namespace wfconv

#endif  // WFCONV_POOL_ORDERED_JOBS_H_
