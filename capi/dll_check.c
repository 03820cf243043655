/* A C program linked against wfconv.dll through its import library, as a Windows user's would
 * be: it writes a record under a name beyond ASCII, converts it (scaled and raw) and checks the
 * outcome and the CSV's rows, fails to open a missing record with the command's message and
 * Windows' error number, and reads the record's header and its rows in pieces, an earlier piece
 * again last. Prints what failed and exits with 1, or exits with 0.
 *   dll_check    (in a folder of its own: it writes its files there)
 */

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "wfconv.h"

#define COUNT 500
#define PT_OFF 250
#define YOFF 14

static int failures = 0;

static void check(int holds, const char* what) {
  if (!holds) {
    printf("failed: %s\n", what);
    ++failures;
  }
}

/* The record's samples: every byte value, in a sequence that steps by 7. */
static signed char sample_of(int k) {
  return (signed char)(unsigned char)((k * 7) & 0xff);
}

/* Writes the record named `name` (UTF-16, for _wfopen): a 512-byte header, then COUNT samples. */
static int write_record(const wchar_t* name) {
  char header[512];
  const char* text = "XINCR 2.0E-6 PT_OFF 250 YMULT 0.04 YOFF 14 YZERO 0 NR_PT 500";
  FILE* file = _wfopen(name, L"wb");
  int k, ok;
  if (file == NULL) return 0;
  memset(header, ' ', sizeof header);
  memcpy(header, text, strlen(text));
  ok = fwrite(header, 1, sizeof header, file) == sizeof header && fputs("#3500", file) >= 0;
  for (k = 0; k < COUNT && ok; ++k) ok = fputc((unsigned char)sample_of(k), file) != EOF;
  return fclose(file) == 0 && ok;
}

/* The CSV named `name`: its first line into `first` and its count of lines. */
static long csv_lines(const wchar_t* name, char* first, size_t size) {
  FILE* file = _wfopen(name, L"rb");
  long lines = 0;
  int c;
  size_t used = 0;
  first[0] = '\0';
  if (file == NULL) return -1;
  while ((c = fgetc(file)) != EOF) {
    if (lines == 0 && used + 1 < size) {
      first[used++] = (char)c;
      first[used] = '\0';
    }
    if (c == '\n') ++lines;
  }
  fclose(file);
  return lines;
}

int main(void) {
  /* "récord €.dat" and its CSV: UTF-16 for the C runtime, UTF-8 for the library. */
  const wchar_t* record_wide =
      L"r\x00e9"
      L"cord \x20ac.dat";
  const char* record =
      "r\xc3\xa9"
      "cord \xe2\x82\xac.dat";
  const wchar_t* csv_wide =
      L"r\x00e9"
      L"cord \x20ac.csv";
  const char* csv =
      "r\xc3\xa9"
      "cord \xe2\x82\xac.csv";
  wfconv_outcome outcome;
  wfconv_header header;
  wfconv_reader* reader = NULL;
  char first[64];
  signed char samples[64];
  double time[64], volts[64];
  uint64_t first_row, got = 0;
  int k, kind;

  check(strcmp(wfconv_version(), WFCONV_VERSION) == 0, "wfconv_version is the build's version");
  if (!write_record(record_wide)) {
    printf("failed: the record cannot be written\n");
    return 1;
  }

  kind = wfconv_convert(record, csv, 0, NULL, &outcome);
  check(kind == WFCONV_CONVERTED && outcome.kind == WFCONV_CONVERTED, "a scaled conversion");
  check(outcome.rows == COUNT && outcome.message[0] == '\0', "its outcome: 500 rows, no message");
  check(csv_lines(csv_wide, first, sizeof first) == COUNT, "the CSV holds 500 rows");
  check(strcmp(first, "-0.0005,-0.56\r\n") == 0, "the CSV's first row, in seconds and volts");
  kind = wfconv_convert(record, csv, 1, NULL, &outcome);
  check(kind == WFCONV_CONVERTED && csv_lines(csv_wide, first, sizeof first) == COUNT,
        "a raw conversion");
  check(strcmp(first, "0,0\r\n") == 0, "the raw CSV's first row");

  kind = wfconv_convert("missing.dat", csv, 0, NULL, &outcome);
  check(kind == WFCONV_INPUT_NOT_OPENED, "a missing record is not opened");
  check(outcome.os_error == 2 && outcome.os_error_file == WFCONV_INPUT_FILE,
        "with ERROR_FILE_NOT_FOUND, of the input");
  check(strcmp(outcome.message,
               "*** Error - Unable to open file for input. file: \"missing.dat\".") == 0,
        "with the command's message");
  check(wfconv_read_header("missing.dat", &header, &outcome) == WFCONV_INPUT_NOT_OPENED,
        "a missing record's header is not read");
  check(wfconv_convert(NULL, csv, 0, NULL, &outcome) == WFCONV_BAD_CALL, "a null name");

  kind = wfconv_open(record, NULL, &header, &reader, &outcome);
  check(kind == WFCONV_CONVERTED && reader != NULL, "the record opens for reading");
  if (reader == NULL) return 1;
  check(header.nr_pt == COUNT && header.rows == COUNT && header.step == 1 && !header.envelope,
        "the header's count and layout");
  check(header.xincr == 2.0e-6 && header.pt_off == PT_OFF && header.ymult == 0.04 &&
            header.yoff == YOFF && header.yzero == 0,
        "the header's values");
  /* In pieces of 64 rows (the last one short), then the piece at row 100 again. */
  for (first_row = 0; first_row <= COUNT; first_row += 64) {
    const uint64_t wanted = first_row == COUNT ? 100 : first_row;
    kind = wfconv_read_rows(reader, wanted, 64, (int8_t*)samples, time, volts, &got, &outcome);
    check(kind == WFCONV_CONVERTED, "a piece is read");
    check(got == (COUNT - wanted < 64 ? COUNT - wanted : 64) && outcome.rows == got,
          "a piece's rows");
    for (k = 0; k < (int)got; ++k) {
      const int row = (int)wanted + k;
      check(samples[k] == sample_of(row), "a sample read");
      check(time[k] == (row - PT_OFF) * 2.0e-6, "a row's time");
      check(volts[k] == (samples[k] - YOFF) * 0.04 + 0, "a row's volts");
      if (failures > 0) break;
    }
    if (failures > 0) break;
  }
  check(wfconv_read_rows(reader, COUNT, 64, (int8_t*)samples, NULL, NULL, &got, &outcome) ==
                WFCONV_CONVERTED &&
            got == 0,
        "no rows past the last");
  wfconv_close(reader);
  _wremove(record_wide);
  _wremove(csv_wide);
  if (failures == 0)
    printf("wfconv.dll %s: converted, refused and read as the command does\n", wfconv_version());
  return failures == 0 ? 0 : 1;
}
