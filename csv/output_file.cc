#include "csv/output_file.h"

namespace wfconv {
namespace {

// Sends size bytes in as many requests as it takes, repeating a request that a signal
// interrupted. Returns true when all went out; otherwise leaves in *data and *size what did not.
bool send_all(const OutputSink& sink, FileHandle file, const char** data, std::size_t* size) {
  while (*size > 0) {
    std::ptrdiff_t written = sink.write(sink.context, file, *data, *size);
    if (written < 0 && write_was_interrupted()) continue;
    if (written <= 0) return false;
    *data += written;
    *size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(ScopedFile opened, OutputSink output_sink)
    : file(std::move(opened)), sink(output_sink) {}

std::size_t OutputFile::start(std::size_t size, std::size_t wanted) {
  if (buffer_count > 0) return buffer_count;
  const std::size_t buffer_size = bounded_output_buffer(size);
  if (wanted < 1) wanted = 1;
  if (wanted > MOST_OUTPUT_BUFFERS) wanted = MOST_OUTPUT_BUFFERS;
  while (buffer_count < wanted) {
    HeapArray<char>& next = buffers[buffer_count];
    next = take_heap_array<char>(buffer_size);
    if (next == nullptr) break;
    ++buffer_count;
  }
  return buffer_count;
}

char* OutputFile::take_buffer() {
  return buffers_given < buffer_count ? buffers[buffers_given++].get() : nullptr;
}

bool OutputFile::write_block(const char* block, std::size_t length) {
  if (has_failed) return false;
  if (!send_all(sink, file.get(), &block, &length)) {
    has_failed = true;
    unsent = block;
    unsent_size = length;
    return false;
  }
  ++written_blocks;
  return true;
}

bool OutputFile::finish() {
  if (!file.is_open()) return true;
  const bool sent = !has_failed || send_all(sink, file.get(), &unsent, &unsent_size);
  const bool closed = sink.close(sink.context, file.release());
  return sent && closed;
}

}  // namespace wfconv
