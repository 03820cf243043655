#include "csv/output_file.h"

#include <atomic>
#include <chrono>
#include <new>

namespace wfconv {
namespace {

// Sends the pieces to the file in as many requests as it takes, repeating a request that a signal
// interrupted. Returns true when all went out; otherwise leaves in pieces[0, *count) what did not.
bool write_all(const OutputSink& sink, FileHandle file, WritePiece* pieces, std::size_t* count) {
  std::size_t first = 0;
  for (;;) {
    while (first < *count && pieces[first].size == 0) ++first;
    if (first == *count) {
      *count = 0;
      return true;
    }
    std::ptrdiff_t written = sink.write(sink.context, file, pieces + first, *count - first);
    if (written < 0 && write_was_interrupted()) continue;
    if (written <= 0) break;
    for (auto done = static_cast<std::size_t>(written); done > 0;) {
      std::size_t here = done < pieces[first].size ? done : pieces[first].size;
      pieces[first].data = static_cast<const char*>(pieces[first].data) + here;
      pieces[first].size -= here;
      done -= here;
      if (pieces[first].size == 0) ++first;
    }
  }
  for (std::size_t k = first; k < *count; ++k) pieces[k - first] = pieces[k];
  *count -= first;
  return false;
}

// Sends a block in one request (repeated for what a short write left), or drops it once a
// request has failed: nothing is sent after a failure. True when it went out. *freed is the
// block's buffer when that is free again, nullptr when the buffer holds what the failed request
// did not send, which the finish sends once more.
bool send_block(WriteState* state, const OutputSink& sink, FileHandle file, char* block,
                std::size_t length, char** freed) {
  *freed = block;
  if (state->failed) return false;
  WritePiece request[1] = {{block, length}};
  std::size_t left = 1;
  if (write_all(sink, file, request, &left)) return true;
  state->failed = true;
  state->unsent = request[0];
  *freed = nullptr;
  return false;
}

// After a failure, the failed request's bytes that did not go out, once more. True when they
// all went out, or when nothing failed.
bool send_unsent(WriteState* state, const OutputSink& sink, FileHandle file) {
  if (!state->failed) return true;
  std::size_t left = state->unsent.size > 0 ? 1 : 0;
  return write_all(sink, file, &state->unsent, &left);
}

}  // namespace

// The writer thread and the buffers it shares with the caller. A buffer is the caller's (taken,
// being filled), pending (handed over, in file order; [0] is being written and leaves the list
// only once written), or free. file, sink and the write state are the writer's alone once it
// runs: set before it starts, read by the caller after it has stopped.
struct BackgroundWriter {
  struct Pending {
    char* data;
    std::size_t length;
  };

  FileHandle file = NO_FILE;
  OutputSink sink;
  WriteState state;
  SystemThread thread;

  Mutex mutex;
  CondVar has_pending;  // the writer waits here for work or the stop
  CondVar written;      // the caller waits here for a free buffer or the end
  Pending pending[MOST_OUTPUT_BUFFERS] GUARDED_BY(mutex) = {};
  std::size_t pending_count GUARDED_BY(mutex) = 0;
  char* free_buffers[MOST_OUTPUT_BUFFERS] GUARDED_BY(mutex) = {};
  std::size_t free_count GUARDED_BY(mutex) = 0;
  bool failed GUARDED_BY(mutex) = false;
  bool stopping GUARDED_BY(mutex) = false;

  static void run(void* writer) { static_cast<BackgroundWriter*>(writer)->write_pending(); }

  void write_pending() EXCLUDES(mutex) {
    mutex.lock();
    for (;;) {
      while (pending_count == 0 && !stopping) has_pending.wait(&mutex);
      if (pending_count == 0) break;
      const Pending next = pending[0];
      mutex.unlock();
      char* freed;
      const bool sent = send_block(&state, sink, file, next.data, next.length, &freed);
      mutex.lock();
      for (std::size_t k = 1; k < pending_count; ++k) pending[k - 1] = pending[k];
      --pending_count;
      if (freed != nullptr) free_buffers[free_count++] = freed;
      if (!sent) {
        failed = true;
        // Nothing after a failed write is written: the blocks behind it are dropped.
        while (pending_count > 0) free_buffers[free_count++] = pending[--pending_count].data;
      }
      written.signal_all();
    }
    mutex.unlock();
  }

  void stop() EXCLUDES(mutex) {
    {
      MutexLock lock(&mutex);
      stopping = true;
    }
    has_pending.signal_all();
    thread.join();
  }
};

// The turns of an output whose blocks are written by the threads that hand them over. A block's
// turn comes when every block before it has been written; its thread alone then uses the
// output's write state, and passes the turn on when its block is written.
//
// The thread of the next block waits without a system call while the block before is being
// written, which takes one request's copy, and sleeps otherwise: while that block is still being
// formatted, and whenever more than one spin in SPINS_PER_RUN_OUT has run out, as on a slow file
// or a busy machine (a few run out on any file, as a request now and then takes long).
struct TurnTaking {
  static constexpr std::chrono::microseconds SPIN_LIMIT{500};
  static constexpr int SPINS_PER_RUN_OUT = 8;
  // The first blocks go untimed; then each window of blocks tells whether one thread fewer would
  // do.
  static constexpr std::uint64_t UNTIMED_BLOCKS = 2 * MOST_OUTPUT_BUFFERS;
  static constexpr std::uint64_t WINDOW_BLOCKS = 32;
  // More than the blocks ever waiting at once, so that each waits on a condition of its own.
  static constexpr std::size_t SLOTS = MOST_OUTPUT_BUFFERS;

  Mutex mutex;
  CondVar turn_near[SLOTS];  // block n's thread sleeps on [n % SLOTS]
  CondVar buffer_freed;      // take_buffer waits here
  // The blocks written, and the blocks whose writing has begun: stored with mutex held, read
  // without it by a spinning thread.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> begun{0};
  std::atomic<int> spins_run_out{0};
  std::atomic<int> spins_in_time{0};
  // Over a window of WINDOW_BLOCKS blocks, kept by each turn holder in turn: how long the blocks
  // waited for their turns, took to write, and how long the file went without a request because
  // the next block was not there yet. From each full window the holder tells whether one thread
  // fewer would keep the file as busy.
  std::chrono::steady_clock::duration window_wait{};
  std::chrono::steady_clock::duration window_write{};
  std::chrono::steady_clock::duration window_idle{};
  std::uint64_t window_blocks = 0;
  std::chrono::steady_clock::time_point last_written;
  std::atomic<bool> fewer_threads_suffice{false};
  std::atomic<bool> window_anew{false};  // set by a thread that stopped, read by the holder
  bool sleeping[SLOTS] GUARDED_BY(mutex) = {};
  char* free_buffers[MOST_OUTPUT_BUFFERS] GUARDED_BY(mutex) = {};
  std::size_t free_count GUARDED_BY(mutex) = 0;
  bool failed GUARDED_BY(mutex) = false;

  // Spins until block `sequence`'s turn, for SPIN_LIMIT at most; false when that ran out.
  bool spin_for(std::uint64_t sequence) {
    const auto deadline = std::chrono::steady_clock::now() + SPIN_LIMIT;
    for (;;) {
      for (int k = 0; k < 64; ++k) {
        if (written.load(std::memory_order_acquire) == sequence) {
          spins_in_time.fetch_add(1, std::memory_order_relaxed);
          return true;
        }
        pause_while_spinning();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        spins_run_out.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
    }
  }

  // Returns once every block before `sequence` is written: the turn is then this thread's.
  void wait_for_turn(std::uint64_t sequence) EXCLUDES(mutex) {
    // A few spins may run out before the first ones in time are counted.
    bool may_spin = (spins_run_out.load(std::memory_order_relaxed) - 1) * SPINS_PER_RUN_OUT <=
                    spins_in_time.load(std::memory_order_relaxed);
    const std::size_t slot = sequence % SLOTS;
    while (written.load(std::memory_order_acquire) != sequence) {
      if (may_spin && begun.load(std::memory_order_acquire) >= sequence) {
        if (spin_for(sequence)) return;
        may_spin = false;
      }
      MutexLock lock(&mutex);
      // Woken when the turn comes, or, while spinning is allowed, when the block before begins.
      while (written.load(std::memory_order_relaxed) != sequence &&
             !(may_spin && begun.load(std::memory_order_relaxed) >= sequence)) {
        sleeping[slot] = true;
        turn_near[slot].wait(&mutex);
      }
      sleeping[slot] = false;
    }
  }

  // Marks block `sequence`, whose turn this thread holds, as being written.
  void begin_turn(std::uint64_t sequence) EXCLUDES(mutex) {
    const std::size_t next = (sequence + 1) % SLOTS;
    bool wake;
    {
      MutexLock lock(&mutex);
      begun.store(sequence + 1, std::memory_order_release);
      wake = sleeping[next];
    }
    if (wake) turn_near[next].signal();
  }

  // Counts one block that arrived at `arrived`, held the turn from turn_came and was written at
  // `done` into the window, and judges the window when it is full.
  void time_block(std::uint64_t sequence, std::chrono::steady_clock::time_point arrived,
                  std::chrono::steady_clock::time_point turn_came,
                  std::chrono::steady_clock::time_point done) {
    const auto previous = last_written;
    last_written = done;
    // The first blocks all wait for one another as the threads start together: they tell nothing.
    if (sequence < UNTIMED_BLOCKS) return;
    if (window_anew.exchange(false, std::memory_order_relaxed)) {
      window_wait = window_write = window_idle = {};
      window_blocks = 0;
    }
    window_wait += turn_came - arrived;
    window_write += done - turn_came;
    if (arrived > previous) window_idle += arrived - previous;
    if (++window_blocks < WINDOW_BLOCKS) return;
    // The file never waited long for a block, and the blocks waited for their turns half as long
    // again as their writes took: with a thread fewer each would still be in time.
    fewer_threads_suffice.store(
        window_idle * 8 < window_write && window_wait * 2 > window_write * 3,
        std::memory_order_relaxed);
    window_wait = window_write = window_idle = {};
    window_blocks = 0;
  }

  // Gives back the block's buffer, unless it holds what a failed request left, and passes the
  // turn to the next block.
  void pass_turn(std::uint64_t sequence, char* freed, bool sent) EXCLUDES(mutex) {
    const std::size_t next = (sequence + 1) % SLOTS;
    bool wake;
    {
      MutexLock lock(&mutex);
      if (freed != nullptr) free_buffers[free_count++] = freed;
      if (!sent) failed = true;
      written.store(sequence + 1, std::memory_order_release);
      wake = sleeping[next];
    }
    buffer_freed.signal_all();
    if (wake) turn_near[next].signal();
  }
};

OutputFile::OutputFile(ScopedFile opened, OutputSink output_sink)
    : file(std::move(opened)), sink(output_sink) {}

OutputFile::~OutputFile() {
  if (writer != nullptr) writer->stop();
}

std::size_t OutputFile::start(std::size_t size, std::size_t wanted, const ThreadStarter& starter) {
  if (buffer_count > 0) return buffer_count;
  buffer_size = bounded_output_buffer(size);
  if (wanted < 1) wanted = 1;
  if (wanted > MOST_OUTPUT_BUFFERS) wanted = MOST_OUTPUT_BUFFERS;
  while (buffer_count < wanted) {
    std::unique_ptr<char[]>& next = buffers[buffer_count];
    next.reset(new (std::nothrow) char[buffer_size]);
    if (next == nullptr) break;
    free_buffers[free_count++] = next.get();
    ++buffer_count;
  }
  if (buffer_count < 2 || starter.start == nullptr) return buffer_count;

  auto started = std::unique_ptr<BackgroundWriter>(new (std::nothrow) BackgroundWriter);
  if (started == nullptr) return buffer_count;
  started->file = file.get();
  started->sink = sink;
  {
    MutexLock lock(&started->mutex);
    for (std::size_t k = 0; k < free_count; ++k) started->free_buffers[k] = free_buffers[k];
    started->free_count = free_count;
  }
  if (!starter.start(starter.context, &BackgroundWriter::run, started.get(), &started->thread)) {
    return buffer_count;  // written on the caller's thread, from the same buffers
  }
  free_count = 0;
  writer = std::move(started);
  return buffer_count;
}

bool OutputFile::take_turns() {
  if (writer != nullptr || buffer_count == 0) return false;
  if (turns != nullptr) return true;
  auto taking = std::unique_ptr<TurnTaking>(new (std::nothrow) TurnTaking);
  if (taking == nullptr) return false;
  {
    MutexLock lock(&taking->mutex);
    for (std::size_t k = 0; k < free_count; ++k) taking->free_buffers[k] = free_buffers[k];
    taking->free_count = free_count;
    taking->failed = state.failed;
  }
  free_count = 0;
  turns = std::move(taking);
  return true;
}

bool OutputFile::hand_over_in_turn(std::uint64_t sequence, char* block, std::size_t length) {
  TurnTaking& taking = *turns;
  const auto arrived = std::chrono::steady_clock::now();
  taking.wait_for_turn(sequence);
  taking.begin_turn(sequence);
  const auto turn_came = std::chrono::steady_clock::now();
  char* freed;
  const bool sent = send_block(&state, sink, file.get(), block, length, &freed);
  taking.time_block(sequence, arrived, turn_came, std::chrono::steady_clock::now());
  taking.pass_turn(sequence, freed, sent);
  return sent;
}

bool OutputFile::turns_wait_long() const {
  return turns != nullptr && turns->fewer_threads_suffice.load(std::memory_order_relaxed);
}

void OutputFile::time_turns_anew() {
  if (turns == nullptr) return;
  turns->fewer_threads_suffice.store(false, std::memory_order_relaxed);
  turns->window_anew.store(true, std::memory_order_relaxed);
}

char* OutputFile::take_buffer() {
  if (turns != nullptr) {
    TurnTaking& taking = *turns;
    MutexLock lock(&taking.mutex);
    while (taking.free_count == 0 && !taking.failed) taking.buffer_freed.wait(&taking.mutex);
    if (taking.failed) return nullptr;
    return taking.free_buffers[--taking.free_count];
  }
  if (writer == nullptr) {
    if (state.failed || free_count == 0) return nullptr;
    return free_buffers[--free_count];
  }
  BackgroundWriter& background = *writer;
  MutexLock lock(&background.mutex);
  while (background.free_count == 0 && !background.failed)
    background.written.wait(&background.mutex);
  if (background.failed) return nullptr;
  return background.free_buffers[--background.free_count];
}

bool OutputFile::hand_over(char* block, std::size_t length) {
  if (writer == nullptr) {
    char* freed;
    const bool sent = send_block(&state, sink, file.get(), block, length, &freed);
    if (freed != nullptr) free_buffers[free_count++] = freed;
    return sent;
  }
  BackgroundWriter& background = *writer;
  MutexLock lock(&background.mutex);
  if (background.failed) {
    background.free_buffers[background.free_count++] = block;
    return false;
  }
  background.pending[background.pending_count++] = {block, length};
  background.has_pending.signal();
  return true;
}

bool OutputFile::settle() {
  if (turns != nullptr) {
    MutexLock lock(&turns->mutex);
    return !turns->failed;
  }
  if (writer == nullptr) return !state.failed;
  BackgroundWriter& background = *writer;
  MutexLock lock(&background.mutex);
  while (background.pending_count > 0 && !background.failed)
    background.written.wait(&background.mutex);
  return !background.failed;
}

bool OutputFile::finish() {
  if (writer != nullptr) {
    writer->stop();
    state = writer->state;  // the writer has stopped: its requests are the caller's again
  }
  bool sent = !file.is_open() || send_unsent(&state, sink, file.get());
  bool closed = !file.is_open() || sink.close(sink.context, file.release());
  writer.reset();
  return sent && closed;
}

int finish_csv(OutputFile* output, int rows_complete, std::FILE* console) {
  bool finished = output->finish();
  if (rows_complete == 0) return 0;
  if (!finished) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  return 1;
}

}  // namespace wfconv
