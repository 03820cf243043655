// How a run of jobs is started, how many of the pool's threads keep taking jobs, and how long a
// thread waiting for its commit turn may spin: pure functions of the record, the caller's request
// and what the run has observed, every constant they use beside them with the reason for it. The
// pool (ordered_jobs.h) gathers the observations and applies the plans; the clock it times jobs by
// comes in through PolicyClock, so that tests feed the policy numbers and never wait on a wall
// clock.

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

// The free cores of the machine, as free_cores() in platform/file_services.h counts them, or as a
// test gives them: asked with its own context.
struct FreeCoresQuestion {
  unsigned (*ask)(void* context) = nullptr;
  void* context = nullptr;
};

// The thread ceiling, the one constant the pool's sizes follow: three threads format while the
// file takes a fourth's block.
constexpr std::size_t MOST_POOL_THREADS = 4;
// Jobs cut beyond one a thread, so that a job is always waiting when a thread has committed its
// own and the submitter, which refills the slots two at a time, is asleep.
constexpr std::size_t JOBS_WAITING = 3;
// The most jobs submitted and not yet committed, and so the most job slots a run has.
constexpr std::size_t MOST_JOB_SLOTS = MOST_POOL_THREADS + JOBS_WAITING;

// Threads a run starts when left to choose on a machine of free cores: two format while a third
// writes, which keeps the copy into the page cache busy. Light jobs, whose formatting takes
// about half a commit (raw rows: integers from tables), keep it as busy with two, one formatting
// while the other writes, in less memory (each thread has a block's buffer of its own).
constexpr std::size_t AUTOMATIC_THREADS = 3;
constexpr std::size_t AUTOMATIC_THREADS_FOR_LIGHT_JOBS = 2;
// A run of no more jobs than this runs them all on the calling thread: threads would cost more to
// start than they save, and the free cores are not asked for.
constexpr std::uint64_t FEW_JOBS = 4;
// With this many slots or more the submitter waits for two commits at a time, so that it wakes
// once for two jobs; with fewer a job would wait for it.
constexpr std::size_t SLOTS_FOR_WAKING_ONCE_IN_TWO = 3;

// What a caller asks of a run: a count of threads (AUTOMATIC leaves it to the free cores), the
// number of its jobs, and whether they are light.
struct StartRequest {
  static constexpr int AUTOMATIC = -1;
  int threads = AUTOMATIC;  // >= 0: exactly this many, up to MOST_POOL_THREADS
  std::uint64_t jobs = 0;
  bool light_jobs = false;
};

// How a run starts: the pool's threads, the output buffers and job slots it takes, whether the
// pool keeps asking for the free cores, and how many commits the submitter waits for at a time.
struct StartPlan {
  std::size_t threads = 0;       // pool threads; 0: the calling thread formats and commits all
  std::size_t buffers = 1;       // one a thread, or one for the calling thread
  std::size_t slots = 1;         // jobs cut and not yet committed: threads + JOBS_WAITING, or 1
  bool busy_checks = false;      // the pool asks for the free cores every BUSY_CHECK_JOBS commits
  std::uint64_t wake_every = 1;  // commits the submitter waits for at once when it must wait

  bool operator==(const StartPlan& other) const {
    return threads == other.threads && buffers == other.buffers && slots == other.slots &&
           busy_checks == other.busy_checks && wake_every == other.wake_every;
  }
};

// The plan for a run. A count given is taken as given (at most MOST_POOL_THREADS); AUTOMATIC asks
// free_cores once, and starts none on a machine with one free core or none, where the calling
// thread formats and commits every job itself, and otherwise as many as the free cores, up to
// AUTOMATIC_THREADS, or AUTOMATIC_THREADS_FOR_LIGHT_JOBS for light jobs (the calling thread, which
// only reads the jobs' input, sleeps while they work); only then does the pool go on asking. A run
// of FEW_JOBS or fewer starts none and asks nothing.
StartPlan plan_start(const StartRequest& request, FreeCoresQuestion free_cores);

// The plan cut to the memory had, `buffers` output buffers and `slots` job slots (at least one of
// each, no more than the plan asked for): a thread for each buffer, and one slot more than threads.
StartPlan plan_within(const StartPlan& plan, std::size_t buffers, std::size_t slots);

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
// How often, in committed jobs, the pool asks for the free cores when the plan says so: a batch
// of conversions that fills the machine gets its cores back within a few blocks, and the
// question (a read of the scheduler's count) costs nothing next to eight writes.
constexpr std::uint64_t BUSY_CHECK_JOBS = 8;

// How a wait for a commit turn went: no spin, a spin that the turn ended, or one that ran out.
enum class Spin { NONE, IN_TIME, RUN_OUT };

// One commit as the pool timed it: when its job was formatted, when its turn came and when its
// commit was done; how its wait spun; and the free cores asked since the commit before, plus one
// (0 when no answer came in since).
struct CommitSeen {
  std::uint64_t sequence = 0;
  std::int64_t ready = 0;
  std::int64_t turn_came = 0;
  std::int64_t done = 0;
  Spin spun = Spin::NONE;
  unsigned cores_answer = 0;
};

// Commits timed together: how many, how long their jobs waited for their turns once formatted,
// how long the commits took, and how long the file went without a commit because the next job
// was not formatted yet.
struct CommitWindow {
  std::uint64_t jobs = 0;
  std::int64_t wait_ns = 0;
  std::int64_t commit_ns = 0;
  std::int64_t idle_ns = 0;
};

// What the pool has seen of its run, as the policy reads it.
struct PoolObservations {
  std::size_t threads_taking = 0;  // the pool's threads that still take jobs
  // The free cores, when an answer came in with this commit.
  bool cores_asked = false;
  unsigned free_cores = 0;
  // A window of WINDOW_JOBS commits, when one has just been completed.
  bool window_full = false;
  CommitWindow window;
  // Spins for a commit turn so far in the run: ended by the turn, and run out.
  std::uint64_t spins_in_time = 0;
  std::uint64_t spins_run_out = 0;
  // The last free cores the pool was told of, asked or not; spinning on a machine without a free
  // core would take one from other work.
  bool machine_busy = false;
  // The window being gathered, and when the commit before ended.
  CommitWindow gathering;
  std::int64_t last_done = 0;
};

// What the pool does from now on.
struct ThreadPlan {
  std::size_t threads = 0;         // of the pool's threads, those that take jobs (never more)
  std::int64_t spin_limit_ns = 0;  // how long a waiter may spin for its turn; 0: it sleeps at once
};

// The plan from the observations as they stand. One thread stops taking jobs when the window
// shows a file slower than the threads (it never waited long for a job, while the jobs waited a
// quarter longer than their commits took for their turns), down to FEWEST_FOR_SLOW_FILE, or when
// the machine has no core free, down to one thread; one thread at most for both at once. Threads
// that stopped never start again: a run is short, and the machine that filled up rarely empties
// within it.
ThreadPlan plan_threads(const PoolObservations& seen);

// Adds one commit to the observations and returns the plan after it: the window gathers the
// commit's wait, commit and idle time from job UNTIMED_JOBS on; a fresh free-core answer counts
// for this commit's plan alone (and for the spins until the next one); when the plan takes a
// thread away, the window starts again, as it told nothing of the threads left.
ThreadPlan plan_after_commit(PoolObservations* seen, const CommitSeen& commit);

}  // namespace wfconv

#endif  // WFCONV_POOL_THREAD_POLICY_H_
