/* wfconv_read: a saved waveform record's rows as MATLAB (or Octave) arrays, read by libwfconv.
 *
 *   [time, volts, header] = wfconv_read(name)
 *   [time, volts, header] = wfconv_read(name, "scaled")
 *   [index, samples, header] = wfconv_read(name, "raw")
 *
 * Scaled: time is a column of seconds, one value a row; volts has one column, or two for an
 * envelope record (each row's minimum, then its maximum). Raw: index is the column of each row's
 * first sample index (0, 1, 2, ... or 0, 2, 4, ... for an envelope), samples the int8 samples in
 * the same columns as volts. The values are the library's, which are the numbers the wfconv
 * command's CSV prints for the same record, row for row. header is a struct with XINCR, PT_OFF,
 * YMULT, YOFF, YZERO, NR_PT (doubles) and Envelope (logical).
 *
 * Failures are errors with the library's outcome kind as the identifier (wfconv:inputNotOpened,
 * wfconv:notARecord, wfconv:noSampleBlock, wfconv:shortInput, wfconv:outOfMemory) and the
 * command's message line as the text; wrong arguments are wfconv:badArgument. A record that ends
 * before the rows its count claims is wfconv:shortInput: an error carries no arrays, so its rows
 * are not given back (wfconv_convert writes them into a CSV).
 *
 * Memory follows what the file holds, not what its header claims: the arrays start at the rows
 * claimed up to 2^20 and double (never past the claim) as rows arrive, so that a header claiming
 * 2*10^9 samples in a file of a hundred takes a few megabytes before its wfconv:shortInput. The
 * arrays are made and grown with the MEX interface's own allocation (mxCreate..., mxRealloc),
 * which on failure ends the call with MATLAB's (or Octave's) own out-of-memory error: a MEX file
 * cannot catch it. wfconv:outOfMemory is the library's own failure to get memory.
 *
 * Ctrl-C cannot stop a read: the MEX interface documents no way for a MEX file to learn of it, so
 * the library is given no stop function. wfconv:stopped therefore never comes from here.
 *
 * Build against the library: mex wfconv_read.c -lwfconv (Octave: mkoctfile --mex wfconv_read.c
 * -lwfconv), with wfconv.h where the compiler finds it. */

#include <stdint.h>
#include <string.h>

#include "mex.h"
#include "wfconv.h"
#include "wfconv_mex.h"

/* The rows each call of the library reads: pieces this size keep the scratch of an envelope's
 * interleaved pairs at 1 MiB while each call is long enough that its cost disappears. */
#define PIECE_ROWS ((uint64_t)1 << 16)
/* The rows the arrays start with at most, before the rows read show the claim to be true. */
#define FIRST_ROWS ((uint64_t)1 << 20)

/* A reader that an aborted call left open: MATLAB and Octave end a MEX call that runs out of
 * memory in an mx allocation without returning to it, so the reader of that call is closed by the
 * next call or when the MEX file is cleared. */
static wfconv_reader* left_open = NULL;

/* Closes the reader an aborted call left open, if any. */
static void close_left_open(void) {
  wfconv_close(left_open);
  left_open = NULL;
}

/* One output array of the rows being read: `columns` columns of `size`-byte values, room for
 * `rows` rows, column-major as MATLAB keeps them. */
typedef struct grown_array {
  mxArray* array;
  size_t columns;
  size_t size;
} grown_array;

/* Makes the array with room for `rows` rows, its values not yet set. */
static grown_array make_array(mxClassID type, size_t size, uint64_t rows, size_t columns) {
  grown_array made;
  made.array = mxCreateUninitNumericMatrix((mwSize)rows, (mwSize)columns, type, mxREAL);
  made.columns = columns;
  made.size = size;
  return made;
}

/* Gives the array room for `rows` rows, from room for `room`, keeping the first `kept` rows of
 * each column (kept <= rows and kept <= room). */
static void resize_array(const grown_array* grown, size_t kept, size_t room, size_t rows) {
  char* data = (char*)mxGetData(grown->array);
  size_t column;
  if (rows > room) {
    data = (char*)mxRealloc(data, rows * grown->columns * grown->size);
    /* Up to their new starts, the last column first, each into room the one after it left. */
    for (column = grown->columns - 1; column >= 1; --column) {
      memmove(data + column * rows * grown->size, data + column * room * grown->size,
              kept * grown->size);
    }
    mxSetData(grown->array, data);
  } else {
    /* Down to their new starts, the second column first, each into room the one before left. */
    for (column = 1; column < grown->columns; ++column) {
      memmove(data + column * rows * grown->size, data + column * room * grown->size,
              kept * grown->size);
    }
  }
  mxSetM(grown->array, (mwSize)rows);
}

/* Takes the last read's `rows` rows of `step` interleaved values each, from `from`, into the
 * array's columns at row `first` (of an array with room for `room` rows). */
static void spread_rows(const grown_array* into, size_t room, size_t first, const void* from,
                        size_t rows, int step) {
  char* data = (char*)mxGetData(into->array);
  const char* values = (const char*)from;
  size_t row;
  int column;
  for (column = 0; column < step; ++column) {
    char* to = data + ((size_t)column * room + first) * into->size;
    for (row = 0; row < rows; ++row) {
      memcpy(to + row * into->size, values + (row * (size_t)step + (size_t)column) * into->size,
             into->size);
    }
  }
}

/* The header's values as the struct wfconv_read gives: the six numbers as doubles, Envelope as a
 * logical. */
static mxArray* header_struct(const wfconv_header* header) {
  static const char* fields[] = {"XINCR", "PT_OFF", "YMULT", "YOFF", "YZERO", "NR_PT", "Envelope"};
  mxArray* made = mxCreateStructMatrix(1, 1, 7, fields);
  mxSetFieldByNumber(made, 0, 0, mxCreateDoubleScalar(header->xincr));
  mxSetFieldByNumber(made, 0, 1, mxCreateDoubleScalar(header->pt_off));
  mxSetFieldByNumber(made, 0, 2, mxCreateDoubleScalar(header->ymult));
  mxSetFieldByNumber(made, 0, 3, mxCreateDoubleScalar(header->yoff));
  mxSetFieldByNumber(made, 0, 4, mxCreateDoubleScalar(header->yzero));
  mxSetFieldByNumber(made, 0, 5, mxCreateDoubleScalar((double)header->nr_pt));
  mxSetFieldByNumber(made, 0, 6, mxCreateLogicalScalar(header->envelope != 0));
  return made;
}

/* Whether the optional layout argument asks for the raw layout. */
static int raw_layout(int nrhs, const mxArray* prhs[]) {
  char* layout;
  int raw;
  if (nrhs < 2) return 0;
  layout = wfconv_mex_name(prhs[1], "wfconv_read: the layout must be \"scaled\" or \"raw\"");
  raw = strcmp(layout, "raw") == 0;
  if (!raw && strcmp(layout, "scaled") != 0) {
    mxFree(layout);
    wfconv_mex_bad_argument("wfconv_read: the layout must be \"scaled\" or \"raw\"");
  }
  mxFree(layout);
  return raw;
}

/* wfconv_read itself, as the comment at the top of this file says. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  static int registered = 0;
  wfconv_outcome outcome;
  wfconv_header header;
  wfconv_reader* reader = NULL;
  grown_array first, second;
  int8_t* sample_piece;
  double* volts_piece = NULL;
  char* name;
  int raw;
  size_t room, done = 0;

  if (!registered) {
    mexAtExit(close_left_open);
    registered = 1;
  }
  close_left_open();
  if (nrhs < 1 || nrhs > 2 || nlhs > 3) {
    wfconv_mex_bad_argument("usage: [time, volts, header] = wfconv_read(name [, \"raw\"])");
  }
  name = wfconv_mex_name(prhs[0], "wfconv_read: the name must be a character vector");
  raw = raw_layout(nrhs, prhs);

  if (wfconv_open(name, NULL, &header, &reader, &outcome) != WFCONV_CONVERTED) {
    mxFree(name);
    wfconv_mex_fail(&outcome);
  }
  mxFree(name);
  left_open = reader;

  room = (size_t)(header.rows < FIRST_ROWS ? header.rows : FIRST_ROWS);
  first = make_array(mxDOUBLE_CLASS, sizeof(double), room, 1);
  second = raw ? make_array(mxINT8_CLASS, 1, room, (size_t)header.step)
               : make_array(mxDOUBLE_CLASS, sizeof(double), room, (size_t)header.step);
  /* The samples of a piece, and an envelope's interleaved volts, go through scratch on their way
     to the columns; a single column is read straight into its array. */
  sample_piece = (int8_t*)mxMalloc((size_t)(PIECE_ROWS * (uint64_t)header.step));
  if (!raw && header.step > 1) {
    volts_piece = (double*)mxMalloc((size_t)(PIECE_ROWS * (uint64_t)header.step) * sizeof(double));
  }

  while (done < header.rows) {
    uint64_t asked, got = 0;
    int kind;
    int8_t* samples;
    double* volts;
    if (done == room) {
      const size_t grown = (size_t)(header.rows / 2 < room ? header.rows : 2 * (uint64_t)room);
      resize_array(&first, done, room, grown);
      resize_array(&second, done, room, grown);
      room = grown;
    }
    asked = room - done < PIECE_ROWS ? room - done : PIECE_ROWS;
    samples = raw && header.step == 1 ? (int8_t*)mxGetData(second.array) + done : sample_piece;
    volts = raw ? NULL : (header.step == 1 ? (double*)mxGetData(second.array) + done : volts_piece);
    kind = wfconv_read_rows(reader, done, asked, samples, raw ? NULL : mxGetPr(first.array) + done,
                            volts, &got, &outcome);
    if (kind != WFCONV_CONVERTED) {
      wfconv_close(reader);
      left_open = NULL;
      wfconv_mex_fail(&outcome);
    }
    if (raw) {
      double* index = mxGetPr(first.array) + done;
      uint64_t k;
      for (k = 0; k < got; ++k) index[k] = (double)((done + k) * (uint64_t)header.step);
      if (header.step > 1) spread_rows(&second, room, done, sample_piece, (size_t)got, header.step);
    } else if (header.step > 1) {
      spread_rows(&second, room, done, volts_piece, (size_t)got, header.step);
    }
    done += (size_t)got;
    /* Fewer rows than asked come only at the claim's end, which no piece passes; were they to
       come anyway, the arrays keep the rows read and no unset row. */
    if (got < asked) {
      resize_array(&first, done, room, done);
      resize_array(&second, done, room, done);
      break;
    }
  }
  wfconv_close(reader);
  left_open = NULL;
  mxFree(sample_piece);
  mxFree(volts_piece);

  plhs[0] = first.array;
  if (nlhs > 1) {
    plhs[1] = second.array;
  } else {
    mxDestroyArray(second.array);
  }
  if (nlhs > 2) plhs[2] = header_struct(&header);
}
