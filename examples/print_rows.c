/* Prints a saved waveform record's header and its first rows in seconds and volts, reading the
 * rows through libwfconv in pieces, as a program that walks a record too big for memory would.
 *
 *   print_rows RECORD [ROWS [PIECE]]
 *
 * ROWS (10 unless given) rows are printed as the CSV's rows are laid out, time then volts (two
 * volts a row for an envelope), with every digit a double holds; PIECE (65536 unless given) is
 * the rows read at a time. Exits with 0 once every row asked for (or every row the record has) is
 * printed, else with 1 and the library's message on standard error.
 *
 * Build it against the installed library:
 *   cc -std=c99 print_rows.c $(pkg-config --cflags --libs wfconv) -o print_rows
 */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wfconv.h>

/* The count in `text`, or `otherwise` for a null text; 0 for a text that is no positive count. */
static uint64_t count_of(const char* text, uint64_t otherwise) {
  char* end = NULL;
  unsigned long long value;
  if (text == NULL) return otherwise;
  value = strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') return 0;
  return (uint64_t)value;
}

int main(int argc, char** argv) {
  wfconv_header header;
  wfconv_outcome outcome;
  wfconv_reader* reader = NULL;
  int8_t* samples;
  double* time;
  double* volts;
  uint64_t wanted, piece, first_row = 0;
  int failed = 0;

  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: %s RECORD [ROWS [PIECE]]\n", argv[0]);
    return EXIT_FAILURE;
  }
  wanted = count_of(argc > 2 ? argv[2] : NULL, 10);
  piece = count_of(argc > 3 ? argv[3] : NULL, 65536);
  if (wanted == 0 || piece == 0) {
    fprintf(stderr, "%s: ROWS and PIECE are counts of rows, from 1\n", argv[0]);
    return EXIT_FAILURE;
  }

  /* The header alone is read here; the samples wait for wfconv_read_rows. */
  if (wfconv_open(argv[1], NULL, &header, &reader, &outcome) != WFCONV_CONVERTED) {
    fprintf(stderr, "%s\n", outcome.message);
    return EXIT_FAILURE;
  }
  printf("# libwfconv %s: %s\n", wfconv_version(), argv[1]);
  printf("# XINCR %.17g PT_OFF %.17g YMULT %.17g YOFF %.17g YZERO %.17g NR_PT %ld\n", header.xincr,
         header.pt_off, header.ymult, header.yoff, header.yzero, (long)header.nr_pt);
  printf("# %s: %d sample(s) a row, %llu rows\n", header.envelope ? "envelope" : "single",
         header.step, (unsigned long long)header.rows);
  if (wanted > header.rows) wanted = header.rows;
  if (piece > wanted && wanted > 0) piece = wanted;

  /* The caller's buffers for one piece: a row's samples (step bytes), its time, its volts. */
  samples = malloc((size_t)piece * (size_t)header.step);
  time = malloc((size_t)piece * sizeof *time);
  volts = malloc((size_t)piece * (size_t)header.step * sizeof *volts);
  if (samples == NULL || time == NULL || volts == NULL) {
    fprintf(stderr, "%s: out of memory\n", argv[0]);
    failed = 1;
  }

  while (!failed && first_row < wanted) {
    const uint64_t rows = wanted - first_row < piece ? wanted - first_row : piece;
    uint64_t got = 0, row;
    const int kind =
        wfconv_read_rows(reader, first_row, rows, samples, time, volts, &got, &outcome);
    for (row = 0; row < got; ++row) {
      printf("%.17g,%.17g", time[row], volts[row * (uint64_t)header.step]);
      if (header.step == 2) printf(",%.17g", volts[row * 2 + 1]);
      printf("\n");
    }
    if (kind != WFCONV_CONVERTED) {
      /* A short record's rows before its end are printed above, then its message. */
      fprintf(stderr, "%s\n", outcome.message);
      failed = 1;
    } else if (got < rows) {
      break; /* no more rows than that */
    }
    first_row += got;
  }

  free(samples);
  free(time);
  free(volts);
  wfconv_close(reader);
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
