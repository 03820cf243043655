// The CSV file behind the program's own buffers. The rows are formatted into one buffer; a full
// one goes to a writer thread, which hands it to the system while the formatting goes on in the
// next, so that the kernel's copying of the output and the formatting overlap. The thread is
// started when the first buffer fills: a CSV that fits in one buffer never starts it, and when
// the system refuses the thread or its buffers, every buffer is written on the formatting's own
// thread instead, decided once for the run.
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

constexpr const char* WRITE_OUTPUT_MESSAGE = "*** Error - writing output file.\n";

struct BackgroundWriter;

// The calls that carry the CSV to its file, replaceable so that tests can inject faults.
using WriteFunction = std::ptrdiff_t (*)(FileHandle file, const void* data, std::size_t size);
using CloseFunction = bool (*)(FileHandle file);
// Starts a thread running body(writer), as std::thread does; throws std::system_error when the
// system refuses the thread.
using ThreadStartFunction = std::thread (*)(void (*body)(BackgroundWriter*),
                                            BackgroundWriter* writer);
std::thread start_system_thread(void (*body)(BackgroundWriter*), BackgroundWriter* writer);

struct OutputCalls {
  WriteFunction write = &write_to_file;
  CloseFunction close = &close_file;
  // nullptr writes every buffer on the formatting's own thread.
  ThreadStartFunction start_thread = &start_system_thread;
};

// The open CSV and its buffers. The formatting asks for room, writes rows at cursor() and
// commits them; the buffers' hand-over to the file is this type's own business.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file, OutputCalls calls = {});
  ~OutputFile();  // stops the writer, if any; finish() must have run for a complete file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Bytes free in the buffer being filled.
  std::size_t room() const { return OUTPUT_BUFFER_SIZE - length; }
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

  // Stops the writer and hands the last bytes to the file: the rows still in the buffer, or after
  // a failed write the bytes that did not go out, once more. Then closes the file. Returns false
  // when that last write or the close fails.
  bool finish();

 private:
  bool start_writer();
  bool write_buffer_here();

  ScopedFile file;
  OutputCalls calls;
  char* buffer;                 // the buffer being filled: OUTPUT_BUFFER_SIZE bytes
  std::size_t length = 0;       // bytes of buffer that hold rows
  bool writer_refused = false;  // the system gave no thread or buffers: never ask again
  std::unique_ptr<BackgroundWriter> writer;  // once the first buffer has filled
  char first_buffer[OUTPUT_BUFFER_SIZE];
};

// Writes the last rows and closes output. When rows_complete and that write or the close fails,
// prints the writing-output message on console and returns 0; otherwise returns rows_complete,
// printing nothing.
int finish_csv(OutputFile* output, int rows_complete, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
