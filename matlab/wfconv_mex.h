/* What the two MEX gateways (wfconv_read.c, wfconv_convert.c) share: the error identifiers of
 * the library's outcome kinds, and the file names they take. Included by each gateway's one
 * source file, so that `mex wfconv_read.c -lwfconv` builds it with nothing else. C99, and only
 * the documented MEX C API. */

#ifndef WFCONV_MEX_H_
#define WFCONV_MEX_H_

#include <string.h>

#include "mex.h"
#include "wfconv.h"

/* The identifier of a library outcome kind's MATLAB error: "wfconv:" and the kind's name. */
static const char* wfconv_mex_identifier(int kind) {
  switch (kind) {
    case WFCONV_INPUT_NOT_OPENED:
      return "wfconv:inputNotOpened";
    case WFCONV_OUTPUT_REFUSED:
      return "wfconv:outputRefused";
    case WFCONV_NOT_A_RECORD:
      return "wfconv:notARecord";
    case WFCONV_NO_SAMPLE_BLOCK:
      return "wfconv:noSampleBlock";
    case WFCONV_SHORT_INPUT:
      return "wfconv:shortInput";
    case WFCONV_WRITE_FAILED:
      return "wfconv:writeFailed";
    case WFCONV_OUT_OF_MEMORY:
      return "wfconv:outOfMemory";
    case WFCONV_STOPPED:
      return "wfconv:stopped";
    default:
      return "wfconv:badCall";
  }
}

/* Raises the MATLAB error of a failed outcome: its kind's identifier, the command's message line
 * as the text. Does not return. The line goes in as an argument, never as the format, since it
 * quotes a file name, which may hold a '%'. */
static void wfconv_mex_fail(const wfconv_outcome* outcome) {
  const char* text = outcome->message[0] != 0 ? outcome->message : "*** Error - stopped.";
  mexErrMsgIdAndTxt(wfconv_mex_identifier(outcome->kind), "%s", text);
}

/* Raises wfconv:badArgument with `text`. Does not return. */
static void wfconv_mex_bad_argument(const char* text) {
  mexErrMsgIdAndTxt("wfconv:badArgument", "%s", text);
}

/* The file name in `argument` as UTF-8, the library's names on every platform, in memory that
 * the MEX interface frees when the call returns (mxFree frees it sooner). A character vector is
 * taken as it is; a MATLAB string scalar (not a char array for the C API) is made one first with
 * char(). Anything else raises wfconv:badArgument naming `what`. */
static char* wfconv_mex_name(const mxArray* argument, const char* what) {
  mxArray* text = NULL;
  char* name = NULL;
  if (!mxIsChar(argument) && strcmp(mxGetClassName(argument), "string") == 0 &&
      mxGetNumberOfElements(argument) == 1) {
    mxArray* in[1];
    in[0] = (mxArray*)argument;
    mexCallMATLAB(1, &text, 1, in, "char");
    argument = text;
  }
  if (!mxIsChar(argument) || mxGetM(argument) > 1) wfconv_mex_bad_argument(what);
#if defined(HAVE_OCTAVE)
  /* Octave's character arrays hold UTF-8 already; its MEX interface has no UTF-8 variant. */
  name = mxArrayToString(argument);
#else
  name = mxArrayToUTF8String(argument);
#endif
  if (text != NULL) mxDestroyArray(text);
  if (name == NULL) wfconv_mex_bad_argument(what);
  return name;
}

#endif /* WFCONV_MEX_H_ */
