// The CSV file: a writer called by one thread at a time, in the order of the file. Each block the
// caller has filled goes out in one write request (repeated for what a short write left), so that
// the requests follow from the blocks alone. After a failed request nothing more is written: the
// failed request's bytes that did not go out are sent once more when the file is finished, as a
// buffered stream's closing flush would send them, and the file holds a prefix of the CSV. The
// buffers are the caller's; the one that held the failed block must last until finish().
//
// Requests do not end on aligned file offsets: that costs a file system such as ext4 a little for
// one conversion alone, but makes the page cache take large pages, whose clearing costs much more
// when several conversions run at once.

#ifndef WFCONV_CSV_OUTPUT_FILE_H_
#define WFCONV_CSV_OUTPUT_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/file_services.h"

namespace wfconv {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 384 * 1024;
// The file offsets the write requests end on (see the header comment for why 128 KiB).
constexpr std::size_t WRITE_GRAIN = 128 * 1024;
// The smallest CSV room is reserved for: below, the calls that reserve and give back take about
// as long as the writes they could speed up.
constexpr std::uint64_t RESERVED_FROM = 1024 * 1024;
// The smallest buffer a test may ask for: room for a few rows of any layout.
constexpr std::size_t SMALLEST_OUTPUT_BUFFER = 256;
// The size of a block's buffer asked for `asked` bytes: within the two bounds above.
constexpr std::size_t bounded_output_buffer(std::size_t asked) {
  return asked < SMALLEST_OUTPUT_BUFFER ? SMALLEST_OUTPUT_BUFFER
         : asked < OUTPUT_BUFFER_SIZE   ? asked
                                        : OUTPUT_BUFFER_SIZE;
}

// The calls that carry the CSV to its file: the platform's, or a test's sink, which gets its own
// context with every call.
struct OutputSink {
  // One write request, as write_to_file makes it.
  std::ptrdiff_t (*write)(void* context, FileHandle file, const void* data,
                          std::size_t size) = &write_to_platform;
  // Closes the file, as close_file does.
  bool (*close)(void* context, FileHandle file) = &close_on_platform;
  void* context = nullptr;
  // Every request but the file's last ends on a multiple of this many bytes (WRITE_GRAIN; a test
  // may take a smaller one, to see many requests from a small CSV).
  std::size_t grain = WRITE_GRAIN;

  static std::ptrdiff_t write_to_platform(void*, FileHandle file, const void* data,
                                          std::size_t size) {
    return write_to_file(file, data, size);
  }
  static bool close_on_platform(void*, FileHandle file) { return close_file(file); }
};

// The open CSV. Not for several threads at once: the caller orders its calls; only failed() may
// be asked from any thread.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file, OutputSink sink = {});
  // Gives back a reservation of a file never finished, which its ScopedFile then closes.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `length` bytes of `block` as the file's next block. False when this or an earlier
  // request failed: nothing is then written, and a block refused so is the caller's again.
  bool write_block(const char* block, std::size_t length);
  // Gives the output `carry`, sink.grain bytes that last until finish(), for the tail of each
  // block beyond the grain's last multiple: from then on every request but the last ends on a
  // multiple of the grain. Without it each block is one request. Before the first block only.
  void carry_tails_in(char* carry) { tails = sink.grain > 0 ? carry : nullptr; }
  // The grain of the requests: sink.grain bytes, what a carry must hold.
  std::size_t grain() const { return sink.grain; }
  // Sends what the carry holds as the file's last request. False when this or an earlier request
  // failed (the failure is then this one's, as write_block's would be).
  bool send_tail();
  // Tells the output the CSV's expected size, at most: where that pays (reserving_space_pays)
  // and the size is RESERVED_FROM or more, the room is reserved without changing the file's size,
  // and what the file did not use is given back when it is finished or destroyed. A reservation
  // refused is ignored.
  void expect_size(std::uint64_t bytes);
  // True once a request has failed: the run's one record of a failed write. Any thread may ask;
  // the thread whose write failed sees it at once, others by the time they wait for a commit.
  bool failed() const { return has_failed.load(std::memory_order_relaxed); }
  // The blocks whose every byte went out: after a failure, the number of the first block not
  // wholly written. A block whose tail waits in the carry is not counted until the tail goes.
  // Any thread may ask, to follow the writing.
  std::uint64_t blocks_written() const { return written_blocks.load(std::memory_order_relaxed); }
  // The system's error number (last_os_error) of the first failed request, or of a failed close
  // after none; 0 while nothing failed, or when the system gave none. For the thread that
  // finished the file.
  int os_error() const { return error_number; }

  // Sends the carry's tail when send_tail() did not (as the last request); after a failure, sends
  // once more the bytes of the failed request that did not go out; gives back a reservation; then
  // closes the file. False when that write or the close fails (failed() still tells of the
  // first failure). Once per output; the destructor closes a file that was never finished.
  bool finish();

 private:
  ScopedFile file;
  OutputSink sink;
  std::atomic<std::uint64_t> written_blocks{0};
  std::atomic<bool> has_failed{false};
  int error_number = 0;
  // After a failure: what of the failed request did not go out, in the caller's buffer or the
  // carry.
  const char* unsent = nullptr;
  std::size_t unsent_size = 0;
  // The carry (carry_tails_in), its bytes waiting, and the blocks accepted so far.
  char* tails = nullptr;
  std::size_t carried = 0;
  std::uint64_t blocks_taken = 0;
  bool reserved = false;  // room was reserved ahead of the writes

  // One request of the file, repeated for what a short write left; on a failure, records it.
  bool send(const char* data, std::size_t size);
  bool write_with_carry(const char* block, std::size_t length);
  void give_back();
};

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
