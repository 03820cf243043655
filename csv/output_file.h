// The CSV file behind the program's own buffers: a plain writer, called by one thread at a time
// in the order of the file. The caller takes its buffers once, fills one with a block of rows and
// writes it; each block goes out in one write request (repeated for what a short write left), so
// that the requests follow from the blocks alone. After a failed request nothing more is written:
// the failed request's bytes that did not go out are sent once more when the file is finished,
// as a buffered stream's closing flush would send them, and the file holds a prefix of the CSV.
//
// Requests do not end on aligned file offsets: that costs a file system such as ext4 a little for
// one conversion alone, but makes the page cache take large pages, whose clearing costs much more
// when several conversions run at once.

#ifndef WFCONV_CSV_OUTPUT_FILE_H_
#define WFCONV_CSV_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_services.h"
#include "platform/heap_block.h"

namespace wfconv {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 384 * 1024;
// The smallest buffer a test may ask for: room for a few rows of any layout.
constexpr std::size_t SMALLEST_OUTPUT_BUFFER = 256;
// The most buffers an output holds.
constexpr std::size_t MOST_OUTPUT_BUFFERS = 8;

// The size of each buffer an output asked for `asked` bytes takes.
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

  static std::ptrdiff_t write_to_platform(void*, FileHandle file, const void* data,
                                          std::size_t size) {
    return write_to_file(file, data, size);
  }
  static bool close_on_platform(void*, FileHandle file) { return close_file(file); }
};

// The open CSV and its buffers. Not for several threads at once: the caller orders its calls.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file, OutputSink sink = {});
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Takes up to `buffers` buffers (at least 1, at most MOST_OUTPUT_BUFFERS) of
  // bounded_output_buffer(buffer_size) bytes. Returns how many were had: fewer when memory is
  // short, and 0 when not even one was. Once per output.
  std::size_t start(std::size_t buffer_size, std::size_t buffers);
  // One of the buffers start() took that no call has given out yet, nullptr when none is left.
  // The caller fills it again after each write_block that returned true, and never after one
  // that returned false: it then holds what finish() sends once more.
  char* take_buffer();

  // Writes `length` bytes of `block`, one of this output's buffers, as the file's next block.
  // False when this or an earlier request failed: nothing is then written.
  bool write_block(const char* block, std::size_t length);
  // True once a request has failed.
  bool failed() const { return has_failed; }
  // The blocks written whole: after a failure, the number of the block that failed.
  std::uint64_t blocks_written() const { return written_blocks; }

  // After a failure, sends once more the bytes of the failed request that did not go out, then
  // closes the file. False when that write or the close fails (failed() still tells of the
  // first failure). Once per output; the destructor closes a file that was never finished.
  bool finish();

 private:
  ScopedFile file;
  OutputSink sink;
  HeapArray<char> buffers[MOST_OUTPUT_BUFFERS];
  std::size_t buffer_count = 0;
  std::size_t buffers_given = 0;
  std::uint64_t written_blocks = 0;
  bool has_failed = false;
  // After a failure: what of the failed request did not go out.
  const char* unsent = nullptr;
  std::size_t unsent_size = 0;
};

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
