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
// The text of the rows is row_text.h's; here the rows are cut into blocks, which the calling
// thread and a few others take in the order of the file, format, and hand to the output
// (output_file.h) in that order.

#ifndef WFCONV_CSV_SAMPLE_ROWS_H_
#define WFCONV_CSV_SAMPLE_ROWS_H_

#include <cstddef>
#include <cstdio>

#include "csv/output_file.h"
#include "platform/ordered_jobs.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

// How the rows are carried, apart from what they say: the run's defaults, changed by tests. No
// choice here changes the CSV, the write requests or the messages.
struct RowTuning {
  // The bytes of each output buffer, from SMALLEST_OUTPUT_BUFFER to OUTPUT_BUFFER_SIZE; a block
  // of rows fills one, so small ones make blocks many.
  std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
  // Threads that take blocks beside the calling thread, each formatting its block and writing it
  // in its turn: AUTOMATIC chooses from the free cores and the record's size; 0 has the
  // calling thread format every block, with a writer thread beside it; more than the most means
  // the most.
  static constexpr int AUTOMATIC = -1;
  int formatters = AUTOMATIC;
  // Starts the formatters or the writer; ThreadStarter::none() starts no thread at all.
  ThreadStarter threads;
  // The cores free for formatters, asked with free_cores_context when AUTOMATIC chooses and now
  // and then by the formatters, perhaps several at once, while they take blocks: a busy machine
  // (a batch of conversions, say) gets fewer formatters or none, so that no thread waits for a
  // core.
  unsigned (*free_cores)(void* context) = &free_cores_on_platform;
  void* free_cores_context = nullptr;

  static unsigned free_cores_on_platform(void*) { return wfconv::free_cores(); }
};

// Reads the samples from input, positioned at the first sample, and writes the rows of the
// layout chosen by unscaled and header.envelope to output, which nothing has been written to. The
// rows are cut into blocks by one rule, from the record alone, and every block is one write.
// Returns 1 when all rows are handed over and written so far, or 0 after printing the
// read-data-points, writing-output or memory message on console.
int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, const RowTuning& tuning, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_CSV_SAMPLE_ROWS_H_
