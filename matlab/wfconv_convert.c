/* wfconv_convert: converts a saved waveform record into the wfconv command's CSV, by libwfconv.
 *
 *   wfconv_convert(source, destination)         seconds and volts, as `wfconv source destination`
 *   wfconv_convert(source, destination, raw)    raw true: index and samples, as `wfconv -u ...`
 *   rows = wfconv_convert(...)                  and the rows written
 *
 * The CSV is the command's, byte for byte; nothing is shown. raw is a logical or numeric scalar.
 * Failures are errors with the library's outcome kind as the identifier (wfconv:inputNotOpened,
 * wfconv:outputRefused, wfconv:notARecord, wfconv:noSampleBlock, wfconv:shortInput,
 * wfconv:writeFailed, wfconv:outOfMemory) and the command's message line as the text, the CSV
 * left as the command leaves it; wrong arguments are wfconv:badArgument. As with wfconv_read,
 * Ctrl-C cannot stop a conversion (the MEX interface documents no way to learn of it), so
 * wfconv:stopped never comes from here.
 *
 * Build against the library: mex wfconv_convert.c -lwfconv. */

#include "mex.h"
#include "wfconv.h"
#include "wfconv_mex.h"

/* wfconv_convert itself, as the comment at the top of this file says. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  wfconv_outcome outcome;
  char* source;
  char* destination;
  int raw = 0;
  int kind;

  if (nrhs < 2 || nrhs > 3 || nlhs > 1) {
    wfconv_mex_bad_argument("usage: rows = wfconv_convert(source, destination [, raw])");
  }
  if (nrhs == 3) {
    if ((!mxIsLogical(prhs[2]) && !mxIsNumeric(prhs[2])) || mxIsComplex(prhs[2]) ||
        mxGetNumberOfElements(prhs[2]) != 1) {
      wfconv_mex_bad_argument("wfconv_convert: raw must be a logical or numeric scalar");
    }
    raw = mxIsLogical(prhs[2]) ? mxIsLogicalScalarTrue(prhs[2]) : mxGetScalar(prhs[2]) != 0;
  }
  source = wfconv_mex_name(prhs[0], "wfconv_convert: the source must be a character vector");
  destination =
      wfconv_mex_name(prhs[1], "wfconv_convert: the destination must be a character vector");
  kind = wfconv_convert(source, destination, raw, NULL, &outcome);
  mxFree(source);
  mxFree(destination);
  if (kind != WFCONV_CONVERTED) wfconv_mex_fail(&outcome);
  if (nlhs > 0) plhs[0] = mxCreateDoubleScalar((double)outcome.rows);
}
