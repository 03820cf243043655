#include "csv/output_file.h"

namespace wfconv {
namespace {

// Sends size bytes in as many requests as it takes, repeating a request that a signal
// interrupted. Returns true when all went out; otherwise leaves in *data and *size what did not,
// and in *os_error why the system refused the request (0 for a request that wrote nothing).
bool send_all(const OutputSink& sink, FileHandle file, const char** data, std::size_t* size,
              int* os_error) {
  while (*size > 0) {
    std::ptrdiff_t written = sink.write(sink.context, file, *data, *size);
    if (written < 0 && write_was_interrupted()) continue;
    if (written <= 0) {
      *os_error = written < 0 ? last_os_error() : 0;
      return false;
    }
    *data += written;
    *size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(ScopedFile opened, OutputSink output_sink)
    : file(std::move(opened)), sink(output_sink) {}

bool OutputFile::write_block(const char* block, std::size_t length) {
  if (failed()) return false;
  if (!send_all(sink, file.get(), &block, &length, &error_number)) {
    has_failed.store(true, std::memory_order_relaxed);
    unsent = block;
    unsent_size = length;
    return false;
  }
  written_blocks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool OutputFile::finish() {
  if (!file.is_open()) return true;
  int resend_error = 0;  // the first failure's error is the one kept
  const bool sent = !failed() || send_all(sink, file.get(), &unsent, &unsent_size, &resend_error);
  const bool closed = sink.close(sink.context, file.release());
  if (!closed && !failed()) error_number = last_os_error();
  return sent && closed;
}

}  // namespace wfconv
