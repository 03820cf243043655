#include "csv/output_file.h"

#include <new>

namespace wfconv {
namespace {

// Hands size bytes at data to the file in as many requests as it takes, repeating a request
// that a signal interrupted. Returns the count that went out: less than size when a request
// failed or wrote nothing.
std::size_t write_all(const OutputSink& sink, FileHandle file, const char* data,
                      std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::ptrdiff_t written = sink.write(sink.context, file, data + done, size - done);
    if (written < 0 && write_was_interrupted()) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return done;
}

}  // namespace

// The writer thread and the buffers it shares with the caller. A buffer is the caller's (taken,
// being filled), pending (handed over, in file order; [0] is being written and leaves the list
// only once written) or free. file and sink are set before the thread starts and only read.
struct BackgroundWriter {
  struct Pending {
    char* data;
    std::size_t length;
  };

  FileHandle file = NO_FILE;
  OutputSink sink;
  SystemThread thread;

  Mutex mutex;
  CondVar has_pending;  // the writer waits here for work or the stop
  CondVar written;      // the caller waits here for a free buffer or the end
  Pending pending[MOST_OUTPUT_BUFFERS] GUARDED_BY(mutex) = {};
  std::size_t pending_count GUARDED_BY(mutex) = 0;
  char* free_buffers[MOST_OUTPUT_BUFFERS] GUARDED_BY(mutex) = {};
  std::size_t free_count GUARDED_BY(mutex) = 0;
  bool failed GUARDED_BY(mutex) = false;
  // After a failure: the bytes of its block that did not go out.
  const char* unsent GUARDED_BY(mutex) = nullptr;
  std::size_t unsent_length GUARDED_BY(mutex) = 0;
  bool stopping GUARDED_BY(mutex) = false;

  static void run(void* writer) { static_cast<BackgroundWriter*>(writer)->write_pending(); }

  void write_pending() EXCLUDES(mutex) {
    mutex.lock();
    for (;;) {
      while (pending_count == 0 && !stopping) has_pending.wait(&mutex);
      if (pending_count == 0) break;
      const Pending next = pending[0];
      mutex.unlock();
      const std::size_t sent = write_all(sink, file, next.data, next.length);
      mutex.lock();
      for (std::size_t k = 1; k < pending_count; ++k) pending[k - 1] = pending[k];
      --pending_count;
      if (sent == next.length) {
        free_buffers[free_count++] = next.data;
      } else {
        failed = true;  // its buffer stays out of use, holding the bytes that did not go out
        unsent = next.data + sent;
        unsent_length = next.length - sent;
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

OutputFile::OutputFile(ScopedFile opened, OutputSink output_sink)
    : file(std::move(opened)), sink(output_sink) {}

OutputFile::~OutputFile() {
  if (writer != nullptr) writer->stop();
}

std::size_t OutputFile::start(std::size_t size, std::size_t wanted,
                              ThreadStartFunction start_thread) {
  if (buffer_count > 0) return buffer_count;
  buffer_size = bounded_output_buffer(size);
  if (wanted > MOST_OUTPUT_BUFFERS) wanted = MOST_OUTPUT_BUFFERS;
  while (buffer_count < wanted) {
    buffers[buffer_count].reset(new (std::nothrow) char[buffer_size]);
    if (buffers[buffer_count] == nullptr) break;
    free_buffers[free_count++] = buffers[buffer_count++].get();
  }
  if (buffer_count < 2 || start_thread == nullptr) return buffer_count;

  auto started = std::unique_ptr<BackgroundWriter>(new (std::nothrow) BackgroundWriter);
  if (started == nullptr) return buffer_count;
  started->file = file.get();
  started->sink = sink;
  {
    MutexLock lock(&started->mutex);
    for (std::size_t k = 0; k < free_count; ++k) started->free_buffers[k] = free_buffers[k];
    started->free_count = free_count;
  }
  if (!start_thread(&BackgroundWriter::run, started.get(), &started->thread)) {
    return buffer_count;  // written on the caller's thread, from the same buffers
  }
  free_count = 0;
  writer = std::move(started);
  return buffer_count;
}

char* OutputFile::take_buffer() {
  if (writer == nullptr) {
    if (failed || free_count == 0) return nullptr;
    return free_buffers[--free_count];
  }
  BackgroundWriter& background = *writer;
  MutexLock lock(&background.mutex);
  while (background.free_count == 0 && !background.failed) background.written.wait(&background.mutex);
  if (background.failed) return nullptr;
  return background.free_buffers[--background.free_count];
}

bool OutputFile::hand_over(char* block, std::size_t length) {
  if (writer == nullptr) {
    if (failed) {
      free_buffers[free_count++] = block;
      return false;
    }
    const std::size_t sent = write_all(sink, file.get(), block, length);
    if (sent < length) {
      failed = true;  // the buffer stays out of use, holding the bytes that did not go out
      unsent = block + sent;
      unsent_length = length - sent;
      return false;
    }
    free_buffers[free_count++] = block;
    return true;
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
  if (writer == nullptr) return !failed;
  BackgroundWriter& background = *writer;
  MutexLock lock(&background.mutex);
  while (background.pending_count > 0 && !background.failed) background.written.wait(&background.mutex);
  return !background.failed;
}

bool OutputFile::finish() {
  if (writer != nullptr) {
    writer->stop();
    MutexLock lock(&writer->mutex);
    failed = writer->failed;
    unsent = writer->unsent;
    unsent_length = writer->unsent_length;
  }
  bool sent = !failed || write_all(sink, file.get(), unsent, unsent_length) == unsent_length;
  unsent_length = 0;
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
