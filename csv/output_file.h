// The CSV file behind the program's own buffers. The rows are formatted into one buffer; a full
// one goes to a writer thread, which hands it to the system while the formatting goes on in the
// next, so that the kernel's copying of the output and the formatting overlap. The thread is
// started when the first buffer fills: a CSV that fits in one buffer never starts it, and when
// the system refuses the thread or its buffers, every buffer is written on the formatting's own
// thread instead, decided once for the run.
//
// Several formatters use the block hand-over instead: the caller takes empty buffers, has blocks
// of rows formatted into them elsewhere, and hands them over in the order of the file.
//
// What a caller can observe is that of writing each full buffer at once, on one thread: the
// same write requests in the same order, the same file contents at every failure, and a failed
// write reported where the formatting next hands over a buffer or settles, before anything else
// is reported, and never followed by the rows after it.

#ifndef WFCONV_CSV_OUTPUT_FILE_H_
#define WFCONV_CSV_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/file_services.h"

namespace wfconv {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 192 * 1024;
// One buffer being filled, one being written, one waiting between them.
constexpr std::size_t OUTPUT_BUFFER_COUNT = 3;
// The smallest buffer a test may ask for: room for a few rows of any layout.
constexpr std::size_t SMALLEST_OUTPUT_BUFFER = 256;
// The most buffers the block hand-over may ask for.
constexpr std::size_t MOST_OUTPUT_BUFFERS = 8;

constexpr const char* WRITE_OUTPUT_MESSAGE = "*** Error - writing output file.\n";

struct BackgroundWriter;

// The calls that carry the CSV to its file, replaceable so that tests can inject faults.
using WriteFunction = std::ptrdiff_t (*)(FileHandle file, const void* data, std::size_t size);
using CloseFunction = bool (*)(FileHandle file);
// Starts a thread running body(context), as std::thread does, for the writer and the formatters;
// throws std::system_error when the system refuses the thread.
using ThreadBody = void (*)(void* context);
using ThreadStartFunction = std::thread (*)(ThreadBody body, void* context);
std::thread start_system_thread(ThreadBody body, void* context);

// The calls and switches of the CSV output. The defaults are the program's; tests change them.
struct OutputCalls {
  WriteFunction write = &write_to_file;
  CloseFunction close = &close_file;
  // nullptr writes every buffer on the formatting's own thread.
  ThreadStartFunction start_thread = &start_system_thread;
  // The bytes of each buffer, from SMALLEST_OUTPUT_BUFFER to OUTPUT_BUFFER_SIZE: small ones make
  // hand-overs many.
  std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
  // Formatting threads for the rows: AUTOMATIC chooses from the cores and the layout.
  static constexpr int AUTOMATIC = -1;
  int formatters = AUTOMATIC;
};

// The open CSV and its buffers. The formatting asks for room, writes rows at cursor() and
// commits them; the buffers' hand-over to the file is this type's own business.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file, OutputCalls calls = {});
  ~OutputFile();  // stops the writer, if any; finish() must have run for a complete file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The bytes of every buffer.
  std::size_t capacity() const { return buffer_size; }
  // The calls and switches the output was made with.
  const OutputCalls& settings() const { return calls; }

  // Bytes free in the buffer being filled.
  std::size_t room() const { return buffer_size - length; }
  // Where the next rows go: room() bytes may be written there.
  char* cursor() { return buffer + length; }
  // Takes the bytes from cursor() up to end as written rows.
  void commit(const char* end) { length = static_cast<std::size_t>(end - buffer); }

  // Hands the buffer's rows over to be written and gives the formatting an empty buffer. Returns
  // false when a write has failed (this buffer's or an earlier one's); nothing after the failed
  // bytes is written then.
  bool hand_over();

  // Waits until every buffer handed over has been written. Returns false when a write failed.
  bool settle();

  // Starts the writer for the block hand-over with `buffers` buffers of capacity() bytes, at most
  // MOST_OUTPUT_BUFFERS. False, and nothing changes, when the system refuses the thread or the
  // buffers or the output has started otherwise; the caller then uses the calls above.
  bool start_blocks(std::size_t buffers);
  // Waits for an empty buffer of capacity() bytes and hands it to the caller. nullptr once a
  // write has failed.
  char* take_block_buffer();
  // Hands over a buffer taken above with block_length bytes of rows, the next in the file.
  // False once a write has failed (the buffer is taken back all the same).
  bool hand_over_block(char* block, std::size_t block_length);

  // Stops the writer and hands the last bytes to the file: the rows still in the buffer, or after
  // a failed write the bytes that did not go out, once more. Then closes the file. Returns false
  // when that last write or the close fails.
  bool finish();

 private:
  bool start_writer(std::size_t buffers, bool formatting_holds_one);
  bool write_buffer_here();

  ScopedFile file;
  OutputCalls calls;
  std::size_t buffer_size;      // of every buffer: calls.buffer_size, within the bounds above
  char* buffer;                 // the buffer being filled
  std::size_t length = 0;       // bytes of buffer that hold rows
  bool writer_refused = false;  // no thread or buffers to be had: never ask again
  std::unique_ptr<BackgroundWriter> writer;  // once the first buffer has filled
  char first_buffer[OUTPUT_BUFFER_SIZE];
};

// Writes the last rows and closes output. When rows_complete and that write or the close fails,
// prints the writing-output message on console and returns 0; otherwise returns rows_complete,
// printing nothing.
int finish_csv(OutputFile* output, int rows_complete, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
