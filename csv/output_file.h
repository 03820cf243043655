// The CSV file: a writer called by one thread at a time, in the order of the file. Given a carry
// (carry_tails_in), it cuts the requests at a grain: each block's head completes the carry, which
// holds the tails of the blocks before it, to WRITE_GRAIN bytes, and that goes out as one request;
// the grain's whole multiples of the rest go out from the block's own buffer; what is left waits
// in the carry, and send_tail() sends it as the file's last request. Every request but the last so
// ends on a multiple of the grain, following from the blocks' lengths alone: the same on every
// core count and load. Without a carry each block is one request. After a failed request nothing
// more is written: its bytes that did not go out are sent once more when the file is finished, as
// a buffered stream's closing flush would send them, and the file holds a prefix of the CSV. The
// buffers are the caller's; the one that held the failed request (a block's or the carry) must
// last until finish().
//
// Why at a grain, measured with 10 million samples, the files in the page cache, against the
// floor (the CSV's bytes written from one buffer in 256 KiB requests): blocks cut by rows are 184
// to 341 KB, and a request of each started and ended inside a page, so that ext4 wrote those
// pages twice and built the file from small pages of mixed sizes: a new CSV on ext4 cost 1.28 to
// 1.44 times the floor. Carried at 128 KiB alone it takes 0.89 of that time (0.92 overwritten,
// 21 pairs each); with the room below, 0.71 to 0.78 (overwritten 0.72 to 0.75, 11 rounds), 0.87
// to 0.98 of the floor. 128 KiB rather than 256: as fast on ext4 (0.99 to 1.00 of 256's over 15
// pairs), 4 % faster on tmpfs, and the carry's copying (a grain a block, on average) and memory
// halved; 64 KiB was 2 % slower on ext4. On tmpfs the copying (2.6 % of the time, measured by
// leaving it out) costs what the grain gains: 1.01 to 1.07 of the unaligned build, so that a
// conversion into a file system kept in memory (file_kept_in_memory) takes no carry and writes
// each block as one request: 0.98 to 1.00 of the unaligned build there (15 pairs a layout). Large
// page-cache pages were once thought to cost more to clear with many conversions at once: a batch
// of 60 records of 2 million samples, 15 at a time, took 0.88 of the unaligned build's wall time
// on ext4 (0.87 of its CPU) and 1.01 on tmpfs (1.02).
//
// Room reserved (expect_size, told by the rows' driver from the blocks so far): on ext4 and XFS,
// told by fstatfs, room is reserved without changing the file's size, seven eighths of what the
// rows to come would take, before the first block and again whenever the file reaches it; a new
// CSV on ext4 then takes 0.86 of the time without it, an overwritten one 0.90 (15 pairs each).
// Short of the whole, so that a converted CSV has nothing to give back: the give-back, a cut of
// the file at its end, waits on the file system while other conversions write, and when the room
// was the rows times the longest row it made a batch of 60 on ext4 take 1.2 to 1.8 times the
// unaligned build's wall time. Never on tmpfs, where a reservation fills memory with zeroes
// first: the floor that reserves is 1.10 times the plain floor there.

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
  // Tells the output the CSV's expected size: where that pays (reserving_space_pays) and the size
  // passes the room reserved so far by RESERVED_FROM or more, the room up to it is reserved
  // without changing the file's size, and when the file is finished or destroyed short of it,
  // what it did not use is given back. A reservation refused is ignored, and none is tried again.
  void expect_size(std::uint64_t bytes);
  // The bytes the room reserved covers from the file's start: 0 while none is.
  std::uint64_t room_end() const { return reserved_size; }
  // The bytes of the blocks written so far (write_block's that were not refused).
  std::uint64_t bytes_taken() const { return taken_bytes; }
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
  bool reserved = false;            // room was reserved ahead of the writes
  bool may_reserve = true;          // until a look or a reservation says no
  std::uint64_t taken_bytes = 0;    // bytes_taken()
  std::uint64_t reserved_size = 0;  // then: the bytes it covers from the file's start
  std::uint64_t bytes_out = 0;      // the bytes the requests wrote

  // One request of the file, repeated for what a short write left; on a failure, records it.
  bool send(const char* data, std::size_t size);
  bool write_with_carry(const char* block, std::size_t length);
  void give_back();
};

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
