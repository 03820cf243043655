#include "csv/output_file.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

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
struct BackgroundWriter {
  struct Pending {
    char* data;
    std::size_t length;
  };

  std::mutex mutex;
  std::condition_variable changed;
  // Handed over, oldest first; [0] is being written and leaves the list only once written.
  Pending pending[OUTPUT_BUFFER_COUNT] = {};
  std::size_t pending_count = 0;
  char* free_buffers[OUTPUT_BUFFER_COUNT] = {};
  std::size_t free_count = 0;
  bool failed = false;
  const char* unsent = nullptr;  // after a failure: the bytes of its buffer that did not go out
  std::size_t unsent_length = 0;
  bool stopping = false;

  FileHandle file = NO_FILE;
  OutputCalls calls;
  std::unique_ptr<char[]> spares[OUTPUT_BUFFER_COUNT - 1];
  std::thread thread;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return pending_count > 0 || stopping; });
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
      changed.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }
};

OutputFile::OutputFile() : buffer(first_buffer) {}

OutputFile::~OutputFile() {
  if (writer != nullptr && writer->thread.joinable()) writer->stop();
}

namespace {

// Starts the writer with its spare buffers; false when they cannot be had, and the output then
// goes on writing each buffer itself.
bool start_writer(OutputFile* output) {
  auto writer = std::unique_ptr<BackgroundWriter>(new (std::nothrow) BackgroundWriter);
  if (writer == nullptr) return false;
  for (std::unique_ptr<char[]>& spare : writer->spares) {
    spare.reset(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
    if (spare == nullptr) return false;
    writer->free_buffers[writer->free_count++] = spare.get();
  }
  writer->file = output->file;
  writer->calls = output->calls;
  writer->thread = std::thread(&BackgroundWriter::run, writer.get());
  output->writer = std::move(writer);
  return true;
}

// Writes the buffer on the formatting's own thread; after a failure it keeps the bytes that did
// not go out, so that closing hands them over once more.
bool write_buffer_here(OutputFile* output) {
  std::size_t sent = write_all(output->calls, output->file, output->buffer, output->length);
  std::memmove(output->buffer, output->buffer + sent, output->length - sent);
  output->length -= sent;
  return output->length == 0;
}

}  // namespace

bool output_hand_over(OutputFile* output) {
  if (output->writer == nullptr && !start_writer(output)) return write_buffer_here(output);
  BackgroundWriter& writer = *output->writer;
  std::unique_lock<std::mutex> lock(writer.mutex);
  if (writer.failed) return false;
  writer.pending[writer.pending_count++] = {output->buffer, output->length};
  writer.changed.notify_all();
  writer.changed.wait(lock, [&writer] { return writer.free_count > 0 || writer.failed; });
  if (writer.failed) return false;
  output->buffer = writer.free_buffers[--writer.free_count];
  output->length = 0;
  return true;
}

bool output_settle(OutputFile* output) {
  if (output->writer == nullptr) return true;
  BackgroundWriter& writer = *output->writer;
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return writer.pending_count == 0 || writer.failed; });
  return !writer.failed;
}

bool close_output(OutputFile* output) {
  const char* last = output->buffer;
  std::size_t last_length = output->length;
  if (output->writer != nullptr) {
    output->writer->stop();
    if (output->writer->failed) {
      last = output->writer->unsent;
      last_length = output->writer->unsent_length;
    }
  }
  bool sent = write_all(output->calls, output->file, last, last_length) == last_length;
  output->length = 0;
  bool closed = output->calls.close(output->file);
  output->file = NO_FILE;
  output->writer.reset();
  return sent && closed;
}

}  // namespace wfconv
