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

#ifndef WFCONV_CSV_SAMPLE_ROWS_H_
#define WFCONV_CSV_SAMPLE_ROWS_H_

#include <cstddef>
#include <cstdio>

#include "csv/output_file.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

constexpr std::size_t MAX_ROW_SIZE = 64;  // with room for 16-byte field copies

// Reads the samples from input, positioned at the first sample, and writes the rows of the
// layout chosen by unscaled and header.envelope. Returns 1 when all nr_pt rows are written, or 0
// after printing the read-data-points or writing-output message on console.
int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_CSV_SAMPLE_ROWS_H_
