// The CSV file: one row per sample, or per sample pair for envelope records, each row ended by
// CR LF on every platform; fields separated by one comma, nothing quoted, no title row.
//
//   layout           chosen when                bytes/row  index step  row
//   raw single       unscaled, not envelope     1          1           i,s
//   raw envelope     unscaled, envelope         2          2           i,s1,s2
//   scaled single    scaled, not envelope       1          1           t,v
//   scaled envelope  scaled, envelope           2          2           t,v(s1),v(s2)
//
// i counts from 0; s is a sample byte read as a signed 8-bit number; t = (i - PT_OFF) * XINCR and
// v(s) = (s - YOFF) * YMULT + YZERO, both in double precision in that order. Integers and reals
// are written as number_text.h says. Rows are written while i < NR_PT, so an envelope record with
// an odd count takes one byte beyond it.
//
// The text of the rows is row_text.h's, the jobs that carry them row_jobs.h's, and how many
// threads carry them the start plan's (pool/thread_policy.h). Here the rows are cut into blocks by
// one rule, each block one job of the pool (pool/ordered_jobs.h): formatted on a pool thread and
// written by it in the order of the file, or both on the calling thread when no thread serves.
// The output (output_file.h) cuts the blocks' bytes into write requests that end on its grain.

#ifndef WFCONV_CSV_SAMPLE_ROWS_H_
#define WFCONV_CSV_SAMPLE_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "csv/output_file.h"
#include "pool/ordered_jobs.h"
#include "pool/thread_policy.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

// How the rows are carried, apart from what they say: the run's defaults, changed by tests. Only
// buffer_size changes the write requests (it sets the blocks); nothing here changes the CSV or
// the messages.
struct RowTuning {
  // The bytes of each block's buffer, from SMALLEST_OUTPUT_BUFFER to OUTPUT_BUFFER_SIZE: a block
  // holds as many rows as surely fit one, so small buffers make blocks many and short.
  std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
  // The pool threads that format the blocks and write each in its turn: AUTOMATIC lets the start
  // plan choose from the free cores and the record's size; 0 has the calling thread format and
  // write every block; more than MOST_POOL_THREADS means the most.
  static constexpr int AUTOMATIC = StartRequest::AUTOMATIC;
  int threads = AUTOMATIC;
  // Starts the pool's threads; ThreadStarter::none() starts none.
  ThreadStarter starter;
  // The cores free for the pool's threads: asked with free_cores_context when AUTOMATIC chooses,
  // and then by the pool every few blocks when it started threads, so that a machine that fills
  // up (a batch of conversions, say) gets its cores back.
  unsigned (*free_cores)(void* context) = &free_cores_on_platform;
  void* free_cores_context = nullptr;
  // The clock the pool times its blocks by, for its thread policy.
  PolicyClock clock;

  static unsigned free_cores_on_platform(void*) { return wfconv::free_cores(); }
};

// The rows' messages, one console line each (the memory message is the reader's).
inline constexpr char READ_DATA_MESSAGE[] = "*** Error - read data points.\n";
inline constexpr char WRITE_OUTPUT_MESSAGE[] = "*** Error - writing output file.\n";

// How the rows ended, as the one message for them is chosen from it.
struct RowsOutcome {
  bool no_memory = false;            // the run's memory could not be had: no row was cut
  bool input_short = false;          // the input ended before the last row
  std::uint64_t short_block = 0;     // then: the block it ended in, counted from 0
  bool write_failed = false;         // a write request failed (the output's failed())
  std::uint64_t blocks_written = 0;  // the blocks written whole: before a failure, the failed one
  bool finished = true;              // the output's finish() sent what it held and closed the file
};

// The one message for how the rows ended, nullptr when every row was written and the CSV closed:
// the memory message; else the read-data-points message for an input that ended early, unless
// the write of a block wholly before the one it ended in failed (the failed write of that last
// block's complete rows is then not reported, as a buffered stream's closing flush after a failed
// run would not be); else the writing-output message for a failed write or finish. Pure.
const char* rows_message(const RowsOutcome& outcome);

// What writing the rows came to: the one message for the first failure (rows_message), nullptr
// when every row was written and the CSV closed; the rows that reached the file whole; and, after
// a failed write or close, the system's error number for it (0 where it gave none).
struct RowsResult {
  const char* message = nullptr;
  std::uint64_t rows_written = 0;
  int os_error = 0;
};

// Told, on the thread that writes the rows, the rows written whole so far and the rows the header
// claims: after every PROGRESS_BLOCKS blocks and once at the end (with the result's rows_written),
// the counts never decreasing. Without a function, never told.
struct RowsProgress {
  void (*told)(void* context, std::uint64_t rows_done, std::uint64_t rows_expected) = nullptr;
  void* context = nullptr;
};
constexpr std::uint64_t PROGRESS_BLOCKS = 4;

// Reads the samples from input, positioned at the first sample, writes the rows of the layout
// chosen by unscaled and header.envelope to output, which nothing has been written to, and
// finishes output. The result's message, which the caller prints, is the read-data-points message
// for an input that ended early (unless a block before the one it ended in had failed to be
// written), the writing-output message for a failed write or close, or the memory message. The
// input's stop request is asked between blocks too: once it says stop, no more rows are cut, the
// rows cut are written, and input->stopped tells why the rows ended.
RowsResult write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                             bool unscaled, const RowTuning& tuning,
                             const RowsProgress& progress = {});

}  // namespace wfconv

#endif  // WFCONV_CSV_SAMPLE_ROWS_H_
