/* libwfconv: the converter of saved waveform records as a C library.
 *
 * The same core, the same conversion and the same outcomes as the wfconv command: a record
 * converted here gives the command's CSV byte for byte, and a failure the command's message line.
 * Besides converting, the library reads a record's header values, and its rows into arrays the
 * caller owns, in pieces, so that a record bigger than memory can be walked.
 *
 * C99. Every name is prefixed wfconv_ (WFCONV_ for macros and constants). Names of files are
 * UTF-8 on every platform. The library keeps no global state: any number of threads may call it
 * at once, each with its own reader. It raises no signal, installs no handler, changes no signal
 * disposition, reopens no descriptor, never exits, and throws nothing across this interface. The
 * only memory a caller frees is a reader, with wfconv_close.
 */

#ifndef WFCONV_H_
#define WFCONV_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(WFCONV_BUILDING_LIBRARY)
#define WFCONV_API __declspec(dllexport)
#elif defined(WFCONV_STATIC)
#define WFCONV_API
#else
#define WFCONV_API __declspec(dllimport)
#endif
#else
#define WFCONV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call came to. The values are fixed: callers may store them. */
typedef enum wfconv_kind {
  WFCONV_CONVERTED = 0,        /* done: every row written (or read) */
  WFCONV_INPUT_NOT_OPENED = 1, /* the record cannot be opened (os_error says why) */
  WFCONV_OUTPUT_REFUSED = 2,   /* the CSV cannot be created, or may not be written: it is the
                                  record itself, holds a record, cannot be read to tell, or another
                                  conversion is writing it */
  WFCONV_NOT_A_RECORD = 3,     /* no header block, or a required keyword missing */
  WFCONV_NO_SAMPLE_BLOCK = 4,  /* no '#', or the input ends inside the block's length digits */
  WFCONV_SHORT_INPUT = 5,      /* the input ends (or a read fails) before the last sample; the
                                  rows before it are written, or read */
  WFCONV_WRITE_FAILED = 6,     /* a write of the CSV, or its close, failed (os_error says why) */
  WFCONV_OUT_OF_MEMORY = 7,    /* memory could not be had */
  WFCONV_STOPPED = 8,          /* the caller's stop function asked to stop */
  WFCONV_BAD_CALL = 9          /* a required pointer was null, or a reader was used after a
                                  failure it cannot go on from: nothing was done */
} wfconv_kind;

/* Which file an outcome's os_error concerns. */
typedef enum wfconv_file {
  WFCONV_NO_FILE = 0,
  WFCONV_INPUT_FILE = 1,
  WFCONV_OUTPUT_FILE = 2
} wfconv_file;

/* The room for a message line: the longest message with a name of 4,096 bytes, and its end. */
#define WFCONV_MESSAGE_SIZE 4352

/* What a call came to, filled by the call when the caller passes one. */
typedef struct wfconv_outcome {
  int kind;          /* a wfconv_kind */
  int os_error;      /* the system's error number (errno; GetLastError() on Windows), or 0 */
  int os_error_file; /* a wfconv_file: the file os_error concerns */
  uint64_t rows;     /* the rows written to the CSV, or read by this call, whole */
  /* The command's message line for the failure, without its line end, NUL-ended (cut to fit
     only for a name longer than 4,096 bytes); empty when converted or stopped. */
  char message[WFCONV_MESSAGE_SIZE];
} wfconv_outcome;

/* How a caller follows a call and stops it; every member may be null. Both functions are called
 * on the thread that made the call. */
typedef struct wfconv_control {
  /* Asked before each read of the input, about every 50 ms while one waits (a FIFO with no
     writer), and between blocks of rows: nonzero ends the call with WFCONV_STOPPED within about
     100 ms, its threads joined and its files closed (a CSV left as a failed run leaves it). It may
     read a flag that another thread or a signal handler sets. */
  int (*stop)(void* context);
  /* Told the rows done so far and the rows the header claims, every few blocks and once at the
     end; the counts never decrease. */
  void (*progress)(void* context, uint64_t rows_done, uint64_t rows_expected);
  void* context;
} wfconv_control;

/* A record's header values, as the converter takes them. */
typedef struct wfconv_header {
  double xincr;  /* the horizontal step from one sample index to the next */
  double pt_off; /* the sample index whose horizontal position is 0 */
  double ymult;  /* volts per raw sample step */
  double yoff;   /* the raw value subtracted before scaling */
  double yzero;  /* volts added after scaling */
  int32_t nr_pt; /* the sample count the header claims */
  int envelope;  /* 1 when the samples come in pairs (a row holds two), else 0 */
  int step;      /* the samples a row: 1, or 2 for an envelope */
  uint64_t rows; /* the rows the count makes: 0 for a count of 0 or less */
} wfconv_header;

/* The library's version, "MAJOR.MINOR.PATCH"; a string that lives as long as the library. */
WFCONV_API const char* wfconv_version(void);

/* Converts the record named `input` into the CSV named `output` as `wfconv [-u] input output`
 * does, raw (index and samples) when `raw` is nonzero, else in seconds and volts; shows nothing.
 * `control` and `outcome` may be null. Returns the outcome's kind: WFCONV_CONVERTED, or any
 * failure kind but WFCONV_BAD_CALL for a null name. */
WFCONV_API int wfconv_convert(const char* input, const char* output, int raw,
                              const wfconv_control* control, wfconv_outcome* outcome);

/* A record open for reading its rows: made by wfconv_open, freed by wfconv_close. One thread at a
 * time may use a reader. */
typedef struct wfconv_reader wfconv_reader;

/* Opens the record named `name` and reads its header, without its samples, into *header (when
 * not null). On success stores a new reader in *reader, positioned at row 0; else stores null.
 * `control`, when not null, is kept for every read of the reader and must outlive it. Returns the
 * kind: WFCONV_CONVERTED, WFCONV_INPUT_NOT_OPENED, WFCONV_NOT_A_RECORD, WFCONV_NO_SAMPLE_BLOCK,
 * WFCONV_OUT_OF_MEMORY, WFCONV_STOPPED, or WFCONV_BAD_CALL for a null name or reader pointer. */
WFCONV_API int wfconv_open(const char* name, const wfconv_control* control, wfconv_header* header,
                           wfconv_reader** reader, wfconv_outcome* outcome);

/* Reads the header of the record named `name` into *header, without its samples: wfconv_open
 * and wfconv_close in one call. Returns wfconv_open's kinds. */
WFCONV_API int wfconv_read_header(const char* name, wfconv_header* header, wfconv_outcome* outcome);

/* Reads rows first_row to first_row + rows - 1 (fewer at the rows the header claims) into the
 * caller's arrays: `samples` (required) takes step bytes a row; `time` (one value a row) and
 * `volts` (step values a row) are optional and hold what the CSV's fields say, by its own
 * arithmetic. Rows are read in order: a first row before the reader's position opens the record
 * again by its name and passes over the rows before it; one after passes over the rows between
 * (by a seek where the record is a file that can seek, without reading them).
 * The rows read are outcome.rows and *rows_read (when not null). Returns WFCONV_CONVERTED (also
 * when fewer rows remain than asked), WFCONV_SHORT_INPUT when the input ends before the rows
 * claimed (the rows before it are read; later reads read none), WFCONV_STOPPED, the failures of
 * wfconv_open for a record opened again, or WFCONV_BAD_CALL. */
WFCONV_API int wfconv_read_rows(wfconv_reader* reader, uint64_t first_row, uint64_t rows,
                                int8_t* samples, double* time, double* volts, uint64_t* rows_read,
                                wfconv_outcome* outcome);

/* Closes the reader's record and frees the reader; a null reader is ignored. */
WFCONV_API void wfconv_close(wfconv_reader* reader);

#ifdef __cplusplus
}
#endif

#endif /* WFCONV_H_ */
