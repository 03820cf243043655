/* The library's side of bench/library_bench.py: a C caller of libwfconv, as a user's program is.
 *
 *   library_bench convert RECORD CSV [raw]   converts once, as `wfconv [-u] RECORD CSV`; exits
 *                                            with 0 once converted (the driver times the process)
 *   library_bench read RECORD RUNS [HOW]     reads every row's samples, time and volts into the
 *                                            caller's buffers, RUNS times; prints each run's
 *                                            seconds. HOW: "new", buffers malloc'd for each run,
 *                                            untouched (the default); "huge", the same advised to
 *                                            the kernel for huge pages, as numpy does for a new
 *                                            array of 4 MiB or more; "reused", one set of buffers
 *                                            for every run, touched by the runs before
 *   library_bench pieces RECORD PIECE        walks the record in pieces of PIECE rows through one
 *                                            set of buffers; prints the seconds, the peak RSS
 *                                            before opening and at the end, and the buffers' size
 */

#define _DEFAULT_SOURCE /* madvise and MADV_HUGEPAGE, beside POSIX */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "wfconv.h"

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* The process's peak resident set so far, in KiB: VmHWM, which starts again at exec (getrusage's
 * ru_maxrss keeps the peak of the process before exec, such as a Python that started this one). */
static long peak_kib(void) {
  char line[256];
  long kib = -1;
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  fclose(status);
  return kib;
}

/* `bytes` of new memory, advised for huge pages when `huge` is set; null when none is had. */
static void* new_buffer(size_t bytes, int huge) {
  void* room = NULL;
  const size_t huge_page = (size_t)2 << 20;
  if (!huge) return malloc(bytes);
  if (posix_memalign(&room, huge_page, bytes) != 0) return NULL;
  madvise(room, bytes, MADV_HUGEPAGE);
  return room;
}

static int fail(const wfconv_outcome* outcome) {
  fprintf(stderr, "%s\n", outcome->message);
  return 1;
}

int main(int argc, char** argv) {
  wfconv_outcome outcome;
  wfconv_header header;
  wfconv_reader* reader = NULL;
  if (argc >= 4 && strcmp(argv[1], "convert") == 0) {
    const int raw = argc > 4 && strcmp(argv[4], "raw") == 0;
    return wfconv_convert(argv[2], argv[3], raw, NULL, &outcome) == WFCONV_CONVERTED
               ? 0
               : fail(&outcome);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "read") == 0) {
    const long runs = atol(argv[3]);
    const char* how = argc == 5 ? argv[4] : "new";
    const int huge = strcmp(how, "huge") == 0, reused = strcmp(how, "reused") == 0;
    int8_t* samples = NULL;
    double *time = NULL, *volts = NULL;
    long run;
    for (run = 0; run < runs; ++run) {
      double start, end;
      uint64_t got = 0;
      int kind;
      /* The header alone, outside the time: the numpy lines are timed with it known too. */
      if (wfconv_read_header(argv[2], &header, &outcome) != WFCONV_CONVERTED) return fail(&outcome);
      start = seconds_now();
      if (samples == NULL) {
        samples = new_buffer((size_t)header.rows * (size_t)header.step, huge);
        time = new_buffer((size_t)header.rows * sizeof *time, huge);
        volts = new_buffer((size_t)header.rows * (size_t)header.step * sizeof *volts, huge);
        if (samples == NULL || time == NULL || volts == NULL) return 1;
      }
      if (wfconv_open(argv[2], NULL, &header, &reader, &outcome) != WFCONV_CONVERTED)
        return fail(&outcome);
      kind = wfconv_read_rows(reader, 0, header.rows, samples, time, volts, &got, &outcome);
      wfconv_close(reader);
      end = seconds_now();
      if (kind != WFCONV_CONVERTED || got != header.rows) return fail(&outcome);
      printf("%.6f\n", end - start);
      if (!reused) {
        free(samples);
        free(time);
        free(volts);
        samples = NULL;
      }
    }
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "pieces") == 0) {
    const uint64_t piece = strtoull(argv[3], NULL, 10);
    const long before = peak_kib();
    uint64_t first_row = 0, got = 0, rows;
    int8_t* samples;
    double *time, *volts;
    size_t buffer_bytes;
    double start, end;
    if (wfconv_open(argv[2], NULL, &header, &reader, &outcome) != WFCONV_CONVERTED)
      return fail(&outcome);
    buffer_bytes =
        (size_t)piece * (size_t)header.step * (1 + sizeof(double)) + (size_t)piece * sizeof(double);
    samples = malloc((size_t)piece * (size_t)header.step);
    time = malloc((size_t)piece * sizeof *time);
    volts = malloc((size_t)piece * (size_t)header.step * sizeof *volts);
    if (samples == NULL || time == NULL || volts == NULL) return 1;
    start = seconds_now();
    for (rows = 0; first_row < header.rows; first_row += got) {
      if (wfconv_read_rows(reader, first_row, piece, samples, time, volts, &got, &outcome) !=
          WFCONV_CONVERTED)
        return fail(&outcome);
      if (got == 0) break;
      rows += got;
    }
    end = seconds_now();
    wfconv_close(reader);
    printf("rows %llu seconds %.3f peak_before_kib %ld peak_kib %ld buffers_kib %lu\n",
           (unsigned long long)rows, end - start, before, peak_kib(),
           (unsigned long)(buffer_bytes / 1024));
    free(samples);
    free(time);
    free(volts);
    return 0;
  }
  fprintf(stderr,
          "usage: library_bench convert RECORD CSV [raw] | read RECORD RUNS | pieces "
          "RECORD PIECE\n");
  return 2;
}
