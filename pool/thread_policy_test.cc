#include "pool/thread_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wfconv {
namespace {

// Free cores for the plan: the number in its context, the questions counted beside it.
struct CoresGiven {
  unsigned free = 0;
  int questions = 0;
};
unsigned cores_given(void* context) {
  auto& given = *static_cast<CoresGiven*>(context);
  ++given.questions;
  return given.free;
}

TEST(ThreadPolicy, TheStartPlanFollowsTheRequestTheFreeCoresAndTheRecord) {
  constexpr int AUTO = StartRequest::AUTOMATIC;
  struct Case {
    int asked;
    unsigned free_cores;
    std::uint64_t jobs;
    bool light;
    StartPlan plan;  // threads, buffers, slots, busy checks, commits waited for at once
    bool cores_asked;
  };
  const Case cases[] = {
      // Left to the free cores: none for one or none, then one a core, up to three, or two for
      // light jobs; the pool goes on asking only when it has threads.
      {AUTO, 0, 1000, false, {0, 1, 1, false, 1}, true},
      {AUTO, 1, 1000, false, {0, 1, 1, false, 1}, true},
      {AUTO, 2, 1000, false, {2, 2, 5, true, 2}, true},
      {AUTO, 3, 1000, false, {3, 3, 6, true, 2}, true},
      {AUTO, 4, 1000, false, {3, 3, 6, true, 2}, true},
      {AUTO, 64, 1000, false, {3, 3, 6, true, 2}, true},
      {AUTO, 1, 1000, true, {0, 1, 1, false, 1}, true},
      {AUTO, 2, 1000, true, {2, 2, 5, true, 2}, true},
      {AUTO, 3, 1000, true, {2, 2, 5, true, 2}, true},
      {AUTO, 64, 1000, true, {2, 2, 5, true, 2}, true},
      // Given: as given, up to the most, light or not; the free cores are never asked.
      {0, 64, 1000, false, {0, 1, 1, false, 1}, false},
      {1, 0, 1000, false, {1, 1, 4, false, 2}, false},
      {3, 0, 1000, false, {3, 3, 6, false, 2}, false},
      {3, 0, 1000, true, {3, 3, 6, false, 2}, false},
      {4, 0, 1000, false, {4, 4, 7, false, 2}, false},
      {9, 0, 1000, false, {4, 4, 7, false, 2}, false},
      // A record of few blocks runs on the calling thread, given threads or not, and asks nothing.
      {AUTO, 64, 4, false, {0, 1, 1, false, 1}, false},
      {3, 64, 4, false, {0, 1, 1, false, 1}, false},
      {AUTO, 64, 5, false, {3, 3, 6, true, 2}, true},
      {2, 0, 5, false, {2, 2, 5, false, 2}, false},
  };
  for (const Case& c : cases) {
    StartRequest request;
    request.threads = c.asked;
    request.jobs = c.jobs;
    request.light_jobs = c.light;
    CoresGiven given;
    given.free = c.free_cores;
    const StartPlan plan = plan_start(request, {&cores_given, &given});
    const std::string what = "asked " + std::to_string(c.asked) + ", " +
                             std::to_string(c.free_cores) + " free cores, " +
                             std::to_string(c.jobs) + " jobs" + (c.light ? ", light" : "");
    EXPECT_EQ(plan.threads, c.plan.threads) << what;
    EXPECT_EQ(plan.buffers, c.plan.buffers) << what;
    EXPECT_EQ(plan.slots, c.plan.slots) << what;
    EXPECT_EQ(plan.busy_checks, c.plan.busy_checks) << what;
    EXPECT_EQ(plan.wake_every, c.plan.wake_every) << what;
    EXPECT_EQ(given.questions, c.cores_asked ? 1 : 0) << what;
  }
}

TEST(ThreadPolicy, AShortMemoryCutsThePlanToWhatWasHad) {
  struct Case {
    StartPlan plan;
    std::size_t buffers, slots;
    StartPlan cut;
  };
  const Case cases[] = {
      {{3, 3, 6, true, 2}, 3, 6, {3, 3, 6, true, 2}},
      // A thread for each buffer, one slot more than threads.
      {{3, 3, 6, true, 2}, 2, 6, {2, 2, 6, true, 2}},
      {{3, 3, 6, true, 2}, 3, 3, {2, 3, 3, true, 2}},
      {{3, 3, 6, true, 2}, 3, 2, {1, 3, 2, true, 1}},
      // One buffer and one block: the calling thread alone, which asks for no cores.
      {{3, 3, 6, true, 2}, 1, 1, {0, 1, 1, false, 1}},
      {{4, 4, 7, false, 2}, 1, 7, {1, 1, 7, false, 2}},
      // Never more than the plan asked for.
      {{0, 1, 1, false, 1}, 4, 7, {0, 1, 1, false, 1}},
  };
  for (const Case& c : cases) {
    const StartPlan cut = plan_within(c.plan, c.buffers, c.slots);
    EXPECT_TRUE(cut == c.cut) << c.plan.threads << " threads, " << c.buffers << " buffers, "
                              << c.slots << " slots: " << cut.threads << ", " << cut.buffers << ", "
                              << cut.slots << ", " << cut.busy_checks << ", " << cut.wake_every;
  }
}

// A window of commits: its jobs' waits for their turns, the commits' time and the file's idle
// time, in microseconds, with `threads` taking jobs.
PoolObservations window(std::size_t threads, std::int64_t wait_us, std::int64_t commit_us,
                        std::int64_t idle_us) {
  PoolObservations seen;
  seen.threads_taking = threads;
  seen.window_full = true;
  seen.window.jobs = WINDOW_JOBS;
  seen.window.wait_ns = wait_us * 1000;
  seen.window.commit_ns = commit_us * 1000;
  seen.window.idle_ns = idle_us * 1000;
  return seen;
}

TEST(ThreadPolicy, AThreadStopsWhenTheFileIsSlowerThanTheThreads) {
  struct Case {
    const char* what;
    PoolObservations seen;
    std::size_t threads;
  };
  const Case cases[] = {
      // Three threads into a file that takes 150 us a block: a job formatted in 60 us waits
      // 240 us for its turn; two threads would keep the file as busy.
      {"slow file, three threads", window(3, 32 * 240, 32 * 150, 0), 2},
      {"slow file, four threads", window(4, 32 * 400, 32 * 150, 50), 3},
      // Never below two: one formats while the other writes.
      {"slow file, two threads", window(2, 32 * 240, 32 * 150, 0), 2},
      // The jobs wait less than a quarter more than a commit: every thread is needed.
      {"formatting bound", window(3, 32 * 150, 32 * 150, 0), 3},
      {"just under the margin", window(3, 32 * 187, 32 * 150, 0), 3},
      {"just over the margin", window(3, 32 * 188, 32 * 150, 0), 2},
      // The file waited for jobs: the threads are too slow, not too many.
      {"the file waited", window(3, 32 * 300, 32 * 150, 32 * 20), 3},
      // Without a full window, nothing is judged.
      {"no window",
       [] {
         PoolObservations seen = window(3, 32 * 300, 32 * 150, 0);
         seen.window_full = false;
         return seen;
       }(),
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_threads(c.seen).threads, c.threads) << c.what;
}

TEST(ThreadPolicy, ABusyMachineTakesAThreadAtATimeDownToOne) {
  for (std::size_t threads : {4u, 3u, 2u, 1u}) {
    PoolObservations seen;
    seen.threads_taking = threads;
    seen.cores_asked = true;
    seen.free_cores = 0;
    seen.machine_busy = true;
    EXPECT_EQ(plan_threads(seen).threads, threads > 1 ? threads - 1 : 1u) << threads;
    seen.free_cores = 1;  // a core free: nothing changes
    seen.machine_busy = false;
    EXPECT_EQ(plan_threads(seen).threads, threads) << threads;
    seen.cores_asked = false;  // not asked this time: the old answer decides nothing
    seen.free_cores = 0;
    EXPECT_EQ(plan_threads(seen).threads, threads) << threads;
  }
}

TEST(ThreadPolicy, ABusyMachineAndASlowFileAtOnceTakeOneThread) {
  // Both verdicts in one commit: one thread less, never two; a busy machine may go below the
  // slow file's floor, a slow file alone may not.
  struct Case {
    std::size_t threads;
    bool busy, slow;
    std::size_t after;
  };
  const Case cases[] = {
      {4, true, true, 3},  {3, true, true, 2},   {2, true, true, 1},  {1, true, true, 1},
      {3, true, false, 2}, {2, true, false, 1},  {3, false, true, 2}, {2, false, true, 2},
      {4, false, true, 3}, {3, false, false, 3},
  };
  for (const Case& c : cases) {
    PoolObservations seen = c.slow ? window(c.threads, 32 * 240, 32 * 150, 0)
                                   : window(c.threads, 32 * 100, 32 * 150, 0);
    seen.cores_asked = c.busy;
    seen.free_cores = c.busy ? 0 : 4;
    seen.machine_busy = c.busy;
    EXPECT_EQ(plan_threads(seen).threads, c.after)
        << c.threads << " threads" << (c.busy ? ", busy" : "") << (c.slow ? ", slow file" : "");
  }
}

// Feeds the commits of one run to plan_after_commit: each formatted job waits wait_us for its
// turn and commits in commit_us, the file idle idle_us before each; answers[k] is the free-core
// answer that came in with commit k (plus one, 0 for none). Returns the threads taking jobs after
// every commit.
std::vector<std::size_t> threads_after_commits(std::size_t threads, std::uint64_t commits,
                                               std::int64_t wait_us, std::int64_t commit_us,
                                               std::int64_t idle_us,
                                               const std::vector<unsigned>& answers = {}) {
  PoolObservations seen;
  seen.threads_taking = threads;
  std::vector<std::size_t> taking;
  std::int64_t now = 0;
  for (std::uint64_t k = 0; k < commits; ++k) {
    CommitSeen commit;
    commit.sequence = k;
    commit.ready = now + idle_us * 1000;
    commit.turn_came = commit.ready + wait_us * 1000;
    commit.done = commit.turn_came + commit_us * 1000;
    commit.cores_answer = k < answers.size() ? answers[k] : 0;
    now = commit.done;
    const ThreadPlan plan = plan_after_commit(&seen, commit);
    EXPECT_EQ(plan.threads, seen.threads_taking);
    taking.push_back(seen.threads_taking);
  }
  return taking;
}

TEST(ThreadPolicy, TheWindowWeighsTheWaitsForTurnsAgainstTheCommits) {
  // Jobs that wait long for their turns behind quick commits: a file slower than the threads. The
  // other way round (waits shorter than the commits) is a file the threads keep busy.
  const std::uint64_t first_window_full = UNTIMED_JOBS + WINDOW_JOBS - 1;
  const std::vector<std::size_t> slow = threads_after_commits(3, 200, 240, 150, 0);
  EXPECT_EQ(slow[first_window_full - 1], 3u) << "judged before a window was full";
  EXPECT_EQ(slow[first_window_full], 2u) << "a slow file kept three threads";
  EXPECT_EQ(slow.back(), FEWEST_FOR_SLOW_FILE);
  const std::vector<std::size_t> busy_file = threads_after_commits(3, 200, 150, 240, 0);
  EXPECT_EQ(busy_file.back(), 3u) << "waits and commits taken for each other";
  // The file waited for the jobs: the threads are too slow, not too many.
  EXPECT_EQ(threads_after_commits(3, 200, 240, 150, 30).back(), 3u);
  // A window starts again once a thread has stopped: four threads lose one a window.
  const std::vector<std::size_t> four = threads_after_commits(4, 200, 400, 150, 0);
  EXPECT_EQ(four[first_window_full], 3u);
  EXPECT_EQ(four[first_window_full + 1], 3u);
  EXPECT_EQ(four[first_window_full + WINDOW_JOBS], 2u);
}

TEST(ThreadPolicy, AFreshAnswerOfNoFreeCoreDecidesOnceAndTheLastOneDecidesNothing) {
  // One answer of no free core, with commit 8, then none for a while, then answers of free cores:
  // one thread stops, at that commit alone; the spins stop until a core is free again.
  std::vector<unsigned> answers(60, 0);
  answers[8] = 0 + 1;
  answers[40] = 4 + 1;
  const std::vector<std::size_t> taking = threads_after_commits(4, 60, 100, 150, 10, answers);
  EXPECT_EQ(taking[7], 4u);
  EXPECT_EQ(taking[8], 3u);
  EXPECT_EQ(taking.back(), 3u) << "the last answer went on deciding";
  // Answers of no free core, one every eight commits: one thread each time, down to one.
  std::vector<unsigned> busy(60, 0);
  for (std::size_t k = 7; k < busy.size(); k += 8) busy[k] = 0 + 1;
  const std::vector<std::size_t> down = threads_after_commits(4, 60, 100, 150, 10, busy);
  EXPECT_EQ(down[7], 3u);
  EXPECT_EQ(down[14], 3u);
  EXPECT_EQ(down[15], 2u);
  EXPECT_EQ(down[23], 1u);
  EXPECT_EQ(down.back(), 1u);
  // Spinning follows the last answer until the next.
  PoolObservations seen;
  seen.threads_taking = 2;
  CommitSeen commit;
  commit.cores_answer = 0 + 1;
  EXPECT_EQ(plan_after_commit(&seen, commit).spin_limit_ns, 0);
  commit.cores_answer = 0;
  EXPECT_EQ(plan_after_commit(&seen, commit).spin_limit_ns, 0) << "a busy machine forgotten";
  commit.cores_answer = 3 + 1;
  EXPECT_EQ(plan_after_commit(&seen, commit).spin_limit_ns, SPIN_LIMIT_NS);
}

TEST(ThreadPolicy, SpinsOutlastACommitUntilTooManyRunOut) {
  PoolObservations seen;
  seen.threads_taking = 3;
  // A commit of one block into the page cache takes up to 300 us: a spin must outlast it.
  EXPECT_GE(plan_threads(seen).spin_limit_ns, 300 * 1000);
  EXPECT_LE(plan_threads(seen).spin_limit_ns, 2 * 1000 * 1000) << "a spin as long as a sleep";
  struct Case {
    std::uint64_t in_time, run_out;
    bool spins;
  };
  const Case cases[] = {
      {0, 0, true},  {0, 1, true},    {8, 2, true},  {80, 11, true},
      {7, 2, false}, {79, 11, false}, {0, 2, false}, {1000, 200, false},
  };
  for (const Case& c : cases) {
    seen.spins_in_time = c.in_time;
    seen.spins_run_out = c.run_out;
    EXPECT_EQ(plan_threads(seen).spin_limit_ns > 0, c.spins)
        << c.in_time << " in time, " << c.run_out << " run out";
  }
  // On a machine without a free core a spinning thread would take one from other work.
  seen.spins_in_time = 100;
  seen.spins_run_out = 0;
  seen.machine_busy = true;
  EXPECT_EQ(plan_threads(seen).spin_limit_ns, 0);
}

}  // namespace
}  // namespace wfconv
