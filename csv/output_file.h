// The CSV file behind the program's own buffers, with one protocol: the caller takes an empty
// buffer, fills it with a block of rows (anywhere, on any thread), and hands the blocks over in
// the order of the file. They are written on a writer thread when the output has one, so that
// the kernel's copying and the formatting overlap, or at once on the caller's thread. An output
// that takes turns is handed its blocks by several threads, each block with its number in the
// file, and each thread writes its own block when every block before it is written: from the
// cache the thread has just filled, which costs the copy much less than another core's.
//
// Every block goes out in one write request (repeated for what a short write left), so that the
// requests come from the bytes alone. They do not end on aligned file offsets: that costs a
// file system such as ext4 a little for one conversion alone, but makes the page cache take
// large pages, whose clearing costs much more when several conversions run at once.
//
// What a caller can observe is the same whoever writes: the same write requests in the same
// order, the same file contents at every failure, a failed write reported by the next hand-over,
// take or settle, and nothing after the failed bytes ever written.

#ifndef WFCONV_CSV_OUTPUT_FILE_H_
#define WFCONV_CSV_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_services.h"
#include "platform/ordered_jobs.h"
#include "platform/thread_sync.h"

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

constexpr const char* WRITE_OUTPUT_MESSAGE = "*** Error - writing output file.\n";

// The calls that carry the CSV to its file: the platform's, or a test's sink, which gets its own
// context with every call.
struct OutputSink {
  // One write request of count pieces, as write_pieces_to_file makes it.
  std::ptrdiff_t (*write)(void* context, FileHandle file, const WritePiece* pieces,
                          std::size_t count) = &write_to_platform;
  // Closes the file, as close_file does.
  bool (*close)(void* context, FileHandle file) = &close_on_platform;
  void* context = nullptr;

  static std::ptrdiff_t write_to_platform(void*, FileHandle file, const WritePiece* pieces,
                                          std::size_t count) {
    return write_pieces_to_file(file, pieces, count);
  }
  static bool close_on_platform(void*, FileHandle file) { return close_file(file); }
};

// How the requests stand: owned by whichever thread writes (the writer, the caller when there
// is none, or the thread whose turn it is), one at a time.
struct WriteState {
  bool failed = false;
  // After a failure: what of the failed request did not go out, sent once more at the finish.
  WritePiece unsent = {};
};

struct BackgroundWriter;
struct TurnTaking;

// The open CSV and its buffers.
class OutputFile {
 public:
  explicit OutputFile(ScopedFile file, OutputSink sink = {});
  ~OutputFile();  // stops and joins the writer; finish() must have run for a complete file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Takes up to `buffers` buffers (at least 1, at most MOST_OUTPUT_BUFFERS) of buffer_size bytes
  // (within SMALLEST_OUTPUT_BUFFER and OUTPUT_BUFFER_SIZE), and a writer thread through
  // starter when it starts any and two buffers or more are had: one being filled while the
  // writer writes another. Returns how many buffers were had: fewer when memory is short, and
  // 0, leaving the output unusable, when not even one was. Without the writer every block is
  // written on the caller's thread. Once per output.
  std::size_t start(std::size_t buffer_size, std::size_t buffers, const ThreadStarter& starter);
  // The bytes of every buffer.
  std::size_t capacity() const { return buffer_size; }
  // True when a writer thread carries the blocks.
  bool has_writer() const { return writer != nullptr; }

  // From now on every block is handed over with hand_over_in_turn, from any thread, and written
  // by the thread that hands it over. Only on an output started without a writer; false, leaving
  // the output as it was, when memory for the turns cannot be had.
  bool take_turns();
  // True once take_turns() has succeeded.
  bool takes_turns() const { return turns != nullptr; }

  // An empty buffer of capacity() bytes, waiting while every buffer is filled or being written.
  // nullptr once a write has failed. Safe on any thread when the output takes turns.
  char* take_buffer();
  // Hands over a buffer taken above, holding `length` bytes of rows, as the next block of the
  // file. False once a write has failed, this block's or an earlier one's; the buffer is taken
  // back all the same. Not on an output that takes turns.
  bool hand_over(char* block, std::size_t length);
  // Hands over block number `sequence` (counted from 0, each number once) of an output that
  // takes turns: waits until every block before it has been written, writes it on this thread
  // and returns; false as hand_over says. The wait spins briefly on a free core while the
  // block just before is being written, and otherwise sleeps.
  bool hand_over_in_turn(std::uint64_t sequence, char* block, std::size_t length);
  // True when one thread fewer would keep the file as busy: over the last window of blocks the
  // file never waited long for a block, while the blocks waited for their turns half as long
  // again as their writes took. Timing alone: nothing written depends on it.
  bool turns_wait_long() const;
  // Starts a new window of timed blocks, once the threads handing over have changed.
  void time_turns_anew();
  // Waits until every block handed over is written. False when a write failed. On an output that
  // takes turns every hand-over has written its block before returning, so this only reports.
  bool settle();
  // Stops the writer and, after a failed write, sends the bytes of that request that did not go
  // out once more; then closes the file. False when that write or the close fails.
  bool finish();

 private:
  ScopedFile file;
  OutputSink sink;
  std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
  std::unique_ptr<char[]> buffers[MOST_OUTPUT_BUFFERS];
  std::size_t buffer_count = 0;
  // Without a writer: the free buffers and the requests, touched only by the caller's thread.
  char* free_buffers[MOST_OUTPUT_BUFFERS] = {};
  std::size_t free_count = 0;
  WriteState state;
  std::unique_ptr<BackgroundWriter> writer;  // owns the free list and the requests when present
  // Owns the free list when present; the requests are then the turn holder's.
  std::unique_ptr<TurnTaking> turns;
};

// Closes output, after sending again what a failed write left. When rows_complete and that write
// or the close fails, prints the writing-output message on console and returns 0; otherwise
// returns rows_complete, printing nothing.
int finish_csv(OutputFile* output, int rows_complete, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_CSV_OUTPUT_FILE_H_
