// The CSV file behind the program's own buffers. The rows are formatted into one buffer; a full
// one goes to a writer thread, which hands it to the system while the formatting goes on in the
// next, so that the kernel's copying of the output and the formatting overlap. The thread is
// started when the first buffer fills: a CSV that fits in one buffer never starts it.
//
// What a caller can observe is that of writing each full buffer at once, on one thread: the
// same write requests in the same order, the same file contents at every failure, and a failed
// write reported where the formatting next hands over a buffer or settles, before anything else
// is reported, and never followed by the rows after it.

#ifndef WFCONV_CSV_OUTPUT_FILE_H_
#define WFCONV_CSV_OUTPUT_FILE_H_

#include <cstddef>
#include <memory>

#include "platform/file_services.h"

namespace wfconv {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 192 * 1024;
// One buffer being filled, one being written, one waiting between them.
constexpr std::size_t OUTPUT_BUFFER_COUNT = 3;

struct BackgroundWriter;

struct OutputFile {
  OutputFile();
  ~OutputFile();  // stops the writer, if any; close_output must have run for a complete file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FileHandle file = NO_FILE;
  OutputCalls calls;
  char* buffer;            // the buffer being filled: OUTPUT_BUFFER_SIZE bytes
  std::size_t length = 0;  // bytes of buffer that hold rows
  char first_buffer[OUTPUT_BUFFER_SIZE];
  std::unique_ptr<BackgroundWriter> writer;  // once the first buffer has filled
};

// Hands the buffer's rows over to be written and gives the formatting an empty buffer. Returns
// false when a write has failed (this buffer's or an earlier one's); nothing after the failed
// bytes is written then.
bool output_hand_over(OutputFile* output);

// Waits until every buffer handed over has been written. Returns false when a write failed.
bool output_settle(OutputFile* output);

// Stops the writer and hands the last bytes to the file: the rows still in the buffer, or after
// a failed write the bytes that did not go out, once more. Then closes the file. Returns false
// when that last write or the close fails.
bool close_output(OutputFile* output);

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
