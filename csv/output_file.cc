#include "csv/output_file.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

namespace wfconv {
namespace {

// Hands size bytes at data to the file in as many requests as it takes, repeating a request
// that a signal interrupted. Returns the count that went out: less than size when a request
// failed or wrote nothing.
std::size_t write_all(const OutputCalls& calls, FileHandle file, const char* data,
                      std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::ptrdiff_t written = calls.write(file, data + done, size - done);
    if (written < 0 && write_was_interrupted()) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

}  // namespace

// The writer thread and the buffers it shares with the formatting. Every field below the mutex
// is guarded by it; a buffer belongs to the formatting, to the pending list, or to the free list.
// file and calls are set before the thread starts and only read afterwards.
struct BackgroundWriter {
  struct Pending {
    char* data;
    std::size_t length;
  };

  std::mutex mutex;
  std::condition_variable has_pending;  // the writer waits here for work or the stop
  std::condition_variable written;      // the formatting waits here for a buffer or the end
  // Handed over, oldest first; [0] is being written and leaves the list only once written.
  Pending pending[MOST_OUTPUT_BUFFERS] = {};
  std::size_t pending_count = 0;
  char* free_buffers[MOST_OUTPUT_BUFFERS] = {};
  std::size_t free_count = 0;
  bool failed = false;
  const char* unsent = nullptr;  // after a failure: the bytes of its buffer that did not go out
  std::size_t unsent_length = 0;
  bool stopping = false;

  FileHandle file = NO_FILE;
  OutputCalls calls;
  std::unique_ptr<char[]> spares[MOST_OUTPUT_BUFFERS - 1];
  std::thread thread;

  static void run(void* writer) { static_cast<BackgroundWriter*>(writer)->write_pending(); }

  void write_pending() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      has_pending.wait(lock, [this] { return pending_count > 0 || stopping; });
      if (pending_count == 0) return;
      const Pending next = pending[0];
      lock.unlock();
      std::size_t sent = write_all(calls, file, next.data, next.length);
      lock.lock();
      for (std::size_t k = 1; k < pending_count; ++k) pending[k - 1] = pending[k];
      --pending_count;
      if (sent == next.length) {
        free_buffers[free_count++] = next.data;
      } else {
        failed = true;  // its buffer stays out of use, holding the bytes that did not go out
        unsent = next.data + sent;
        unsent_length = next.length - sent;
        // A one-thread run stops formatting at this failure: what came after is never written.
        while (pending_count > 0) free_buffers[free_count++] = pending[--pending_count].data;
      }
      written.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    has_pending.notify_all();
    thread.join();
  }
};

std::thread start_system_thread(ThreadBody body, void* context) {
  return std::thread(body, context);
}

OutputFile::OutputFile(ScopedFile opened, OutputCalls output_calls)
    : file(std::move(opened)),
      calls(output_calls),
      buffer_size(output_calls.buffer_size < SMALLEST_OUTPUT_BUFFER ? SMALLEST_OUTPUT_BUFFER
                  : output_calls.buffer_size < OUTPUT_BUFFER_SIZE   ? output_calls.buffer_size
                                                                    : OUTPUT_BUFFER_SIZE),
      buffer(first_buffer) {}

OutputFile::~OutputFile() {
  if (writer != nullptr && writer->thread.joinable()) writer->stop();
}

// Starts the writer with `buffers` buffers in all: the first buffer and spares. The first is the
// formatting's when formatting_holds_one, otherwise free like the spares. False when the system
// refuses the thread or the buffers; the output then writes every buffer itself, and does not
// ask again.
bool OutputFile::start_writer(std::size_t buffers, bool formatting_holds_one) {
  if (writer_refused || calls.start_thread == nullptr) return false;
  auto started = std::unique_ptr<BackgroundWriter>(new (std::nothrow) BackgroundWriter);
  bool ready = started != nullptr;
  if (ready && !formatting_holds_one) started->free_buffers[started->free_count++] = first_buffer;
  for (std::size_t k = 0; ready && k + 1 < buffers; ++k) {
    started->spares[k].reset(new (std::nothrow) char[buffer_size]);
    ready = started->spares[k] != nullptr;
    if (ready) started->free_buffers[started->free_count++] = started->spares[k].get();
  }
  if (ready) {
    started->file = file.get();
    started->calls = calls;
    try {
      started->thread = calls.start_thread(&BackgroundWriter::run, started.get());
    } catch (const std::system_error&) {
      ready = false;
    }
  }
  if (!ready) {
    writer_refused = true;
    return false;
  }
  writer = std::move(started);
  return true;
}

// Writes the buffer on the formatting's own thread; after a failure it keeps the bytes that did
// not go out, so that finishing hands them over once more.
bool OutputFile::write_buffer_here() {
  std::size_t sent = write_all(calls, file.get(), buffer, length);
  std::memmove(buffer, buffer + sent, length - sent);
  length -= sent;
  return length == 0;
}

bool OutputFile::hand_over() {
  if (writer == nullptr && !start_writer(OUTPUT_BUFFER_COUNT, true)) return write_buffer_here();
  BackgroundWriter& background = *writer;
  std::unique_lock<std::mutex> lock(background.mutex);
  if (background.failed) return false;
  background.pending[background.pending_count++] = {buffer, length};
  background.has_pending.notify_one();
  background.written.wait(lock,
                          [&background] { return background.free_count > 0 || background.failed; });
  if (background.failed) return false;
  buffer = background.free_buffers[--background.free_count];
  length = 0;
  return true;
}

bool OutputFile::start_blocks(std::size_t buffers) {
  if (writer != nullptr || length > 0 || buffers < 2 || buffers > MOST_OUTPUT_BUFFERS) return false;
  return start_writer(buffers, false);
}

char* OutputFile::take_block_buffer() {
  BackgroundWriter& background = *writer;
  std::unique_lock<std::mutex> lock(background.mutex);
  background.written.wait(lock,
                          [&background] { return background.free_count > 0 || background.failed; });
  if (background.failed) return nullptr;
  return background.free_buffers[--background.free_count];
}

bool OutputFile::hand_over_block(char* block, std::size_t block_length) {
  BackgroundWriter& background = *writer;
  std::lock_guard<std::mutex> lock(background.mutex);
  if (background.failed) {
    background.free_buffers[background.free_count++] = block;
    return false;
  }
  background.pending[background.pending_count++] = {block, block_length};
  background.has_pending.notify_one();
  return true;
}

bool OutputFile::settle() {
  if (writer == nullptr) return true;
  BackgroundWriter& background = *writer;
  std::unique_lock<std::mutex> lock(background.mutex);
  background.written.wait(
      lock, [&background] { return background.pending_count == 0 || background.failed; });
  return !background.failed;
}

bool OutputFile::finish() {
  const char* last = buffer;
  std::size_t last_length = length;
  if (writer != nullptr) {
    writer->stop();
    if (writer->failed) {
      last = writer->unsent;
      last_length = writer->unsent_length;
    }
  }
  bool sent = write_all(calls, file.get(), last, last_length) == last_length;
  length = 0;
  bool closed = calls.close(file.release());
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
