#include "csv/output_file.h"

#include <cstring>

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

OutputFile::~OutputFile() {
  if (file.is_open()) give_back();
}

bool OutputFile::send(const char* data, std::size_t size) {
  const std::size_t asked = size;
  const bool sent = send_all(sink, file.get(), &data, &size, &error_number);
  bytes_out += asked - size;
  if (sent) return true;
  has_failed.store(true, std::memory_order_relaxed);
  unsent = data;
  unsent_size = size;
  return false;
}

bool OutputFile::write_block(const char* block, std::size_t length) {
  if (failed()) return false;
  taken_bytes += length;
  if (tails != nullptr) return write_with_carry(block, length);
  if (!send(block, length)) return false;
  written_blocks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The block's head completes the carry to the grain, which goes out as one request; then the
// grain's whole multiples of what is left go out from the block itself, and the rest waits in the
// carry. Every request so ends on a multiple of the grain, and the requests follow from the
// blocks' lengths alone. A request that went out held every byte of the blocks before this one.
bool OutputFile::write_with_carry(const char* block, std::size_t length) {
  const std::size_t grain = sink.grain;
  const std::uint64_t number = blocks_taken++;
  if (carried > 0) {
    const std::size_t room = grain - carried;
    if (length < room) {
      std::memcpy(tails + carried, block, length);
      carried += length;
      return true;
    }
    std::memcpy(tails + carried, block, room);
    block += room;
    length -= room;
    carried = 0;
    if (!send(tails, grain)) return false;
    written_blocks.store(number, std::memory_order_relaxed);
  }
  const std::size_t whole = length - length % grain;
  if (whole > 0) {
    if (!send(block, whole)) return false;
    written_blocks.store(number, std::memory_order_relaxed);
  }
  carried = length - whole;
  std::memcpy(tails, block + whole, carried);
  if (carried == 0) written_blocks.store(number + 1, std::memory_order_relaxed);
  return true;
}

bool OutputFile::send_tail() {
  if (failed()) return false;
  if (carried == 0) return true;
  const std::size_t size = carried;
  carried = 0;
  if (!send(tails, size)) return false;
  written_blocks.store(blocks_taken, std::memory_order_relaxed);
  return true;
}

void OutputFile::expect_size(std::uint64_t bytes) {
  if (!may_reserve || bytes < reserved_size + RESERVED_FROM || !file.is_open()) return;
  if (!reserved && !reserving_space_pays(file.get())) {
    may_reserve = false;
    return;
  }
  if (!reserve_file_space(file.get(), bytes)) {
    may_reserve = false;
    return;
  }
  reserved = true;
  reserved_size = bytes;
}

// A file that reached the reservation's end has nothing beyond it to give back: the call, which
// costs much while other conversions write (a cut of the file that waits on the file system's
// journal), is made only for a file that ended short of it.
void OutputFile::give_back() {
  if (reserved && bytes_out < reserved_size) give_back_file_space(file.get());
  reserved = false;  // a refusal leaves the file as it is
}

bool OutputFile::finish() {
  if (!file.is_open()) return true;
  send_tail();
  int resend_error = 0;  // the first failure's error is the one kept
  const std::size_t resent = unsent_size;
  const bool sent = !failed() || send_all(sink, file.get(), &unsent, &unsent_size, &resend_error);
  if (failed()) bytes_out += resent - unsent_size;
  give_back();
  const bool closed = sink.close(sink.context, file.release());
  if (!closed && !failed()) error_number = last_os_error();
  return sent && closed;
}

}  // namespace wfconv
