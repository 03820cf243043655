// How many of the pool's threads take jobs, and how long a thread waiting for its commit turn may
// spin: pure functions of what the run has observed, every constant they use beside them with the
// reason for it. The pool (ordered_jobs.h) gathers the observations and applies the plans; the
// clock it times jobs by comes in through PolicyClock, so that tests feed the policy numbers and
// never wait on a wall clock.

#ifndef WFCONV_POOL_THREAD_POLICY_H_
#define WFCONV_POOL_THREAD_POLICY_H_

#include <cstddef>
#include <cstdint>

namespace wfconv {

// The clock the pool times its jobs and spins by, in nanoseconds from any fixed start: the
// platform's steady clock, or a test's, which gets its own context with every call.
struct PolicyClock {
  std::int64_t (*now)(void* context) = &steady_now;
  void* context = nullptr;

  static std::int64_t steady_now(void*);
};

// The threads a pool may have at most. Three format while the file takes a fourth's block.
constexpr std::size_t MOST_POOL_THREADS = 4;

// Threads a run starts when left to choose on a machine of free cores: two format while a third
// writes, which keeps the copy into the page cache busy. Light jobs, whose formatting takes
// about half a commit (raw rows: integers from tables), keep it as busy with two, one formatting
// while the other writes, in less memory (each thread has a block's buffer of its own).
constexpr std::size_t AUTOMATIC_THREADS = 3;
constexpr std::size_t AUTOMATIC_THREADS_FOR_LIGHT_JOBS = 2;
// A run of no more jobs than this runs them all on the calling thread: threads would cost more to
// start than they save.
constexpr std::uint64_t FEW_JOBS = 4;

// How many pool threads a run of `jobs` jobs starts. asked >= 0 is a count given by the caller
// (at most MOST_POOL_THREADS); a negative one leaves it to the free cores: none on a machine with
// one free core or none, where the calling thread formats and commits every job itself, and
// otherwise as many as the free cores, up to AUTOMATIC_THREADS, or AUTOMATIC_THREADS_FOR_LIGHT_JOBS
// for light jobs (the calling thread, which only reads the jobs' input, sleeps while they work).
std::size_t threads_to_start(int asked, unsigned free_cores, std::uint64_t jobs, bool light_jobs);

// A thread spins for its commit turn, with the pause hint and no system call, only while the job
// before its own is being committed, and for this long at most: a commit of one 384 KiB block
// into the page cache takes 30 to 300 microseconds; one that takes longer is a slow file, which a
// sleeping thread waits for as well.
constexpr std::int64_t SPIN_LIMIT_NS = 500 * 1000;
// Spinning is suspended while more than one spin in this many runs out (a slow file, or a
// machine whose other work delays the commits): a few run out on any file, as a request now and
// then takes long.
constexpr std::uint64_t SPINS_PER_RUN_OUT = 8;

// The first jobs of a run go untimed: they all wait for one another as the threads start, and
// tell nothing of the file.
constexpr std::uint64_t UNTIMED_JOBS = 16;
// Each window of this many committed jobs tells whether one thread fewer would keep the file as
// busy: long enough that one slow request does not decide it.
constexpr std::uint64_t WINDOW_JOBS = 32;
// Threads that keep taking jobs into a file slower than they are: one formats while the other
// commits.
constexpr std::size_t FEWEST_FOR_SLOW_FILE = 2;
// How often, in committed jobs, the pool asks for the free cores when the count was left to them:
// a batch of conversions that fills the machine gets its cores back within a few blocks, and the
// question (a read of the scheduler's count) costs nothing next to eight writes.
constexpr std::uint64_t BUSY_CHECK_JOBS = 8;

// What the pool has seen of its run, as the policy reads it.
struct PoolObservations {
  std::size_t threads_taking = 0;  // the pool's threads that still take jobs
  // The free cores, when the count was left to them and they were just asked.
  bool cores_asked = false;
  unsigned free_cores = 0;
  // A window of WINDOW_JOBS commits, when one has just been completed: how long the jobs waited
  // for their turns once formatted, how long their commits took, and how long the file went
  // without a commit because the next job was not formatted yet.
  bool window_full = false;
  std::int64_t window_wait_ns = 0;
  std::int64_t window_commit_ns = 0;
  std::int64_t window_idle_ns = 0;
  // Spins for a commit turn so far in the run: ended by the turn, and run out.
  std::uint64_t spins_in_time = 0;
  std::uint64_t spins_run_out = 0;
  // The last free cores the pool was told of, asked or not; spinning on a machine without a free
  // core would take one from other work.
  bool machine_busy = false;
};

// What the pool does from now on.
struct ThreadPlan {
  std::size_t threads = 0;         // of the pool's threads, those that take jobs (never more)
  std::int64_t spin_limit_ns = 0;  // how long a waiter may spin for its turn; 0: it sleeps at once
};

// The plan after a commit. One thread stops taking jobs when the window shows a file slower than
// the threads (it never waited long for a job, while the jobs waited a quarter longer than their
// commits took for their turns), down to FEWEST_FOR_SLOW_FILE, or when the machine has no core
// free, down to one thread. Threads that stopped never start again: a run is short, and the
// machine that filled up rarely empties within it.
ThreadPlan plan_threads(const PoolObservations& seen);

}  // namespace wfconv

#endif  // WFCONV_POOL_THREAD_POLICY_H_
