/* failing_call: the MEX files' own code, wfconv_read.c and wfconv_convert.c compiled in, with
 * one allocation made to fail, for the memory test (under the preloaded failing_allocation_once).
 *
 *   varargout = failing_call(n, "wfconv_read" or "wfconv_convert", arguments...)
 *       calls that gateway with the arguments, its n-th allocation (the library's, the gateway's
 *       or Octave's for it) failing; its error, if any, is the call's
 *   failed = failing_call(0)
 *       whether an allocation failed in the last call that returned; such a call lets every
 *       allocation succeed again as it returns, and a call that raised an error did so because
 *       its failing allocation failed, which fails once */

#include <string.h>

#include "mex.h"

#define mexFunction read_gateway
#include "wfconv_read.c"
#undef mexFunction
#define mexFunction convert_gateway
#include "wfconv_convert.c"
#undef mexFunction

void wfconv_mex_fail_allocation(long n);
int wfconv_mex_allocation_failed(void);

static int last_failed = 0;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  char gateway[32];
  long n;
  if (nrhs < 1) mexErrMsgIdAndTxt("failing_call:usage", "failing_call(n, gateway, ...)");
  n = (long)mxGetScalar(prhs[0]);
  if (n <= 0) {
    plhs[0] = mxCreateLogicalScalar(last_failed != 0);
    return;
  }
  if (nrhs < 2 || mxGetString(prhs[1], gateway, sizeof gateway) != 0) {
    mexErrMsgIdAndTxt("failing_call:usage", "failing_call(n, gateway, ...)");
  }
  wfconv_mex_fail_allocation(n);
  if (strcmp(gateway, "wfconv_read") == 0) {
    read_gateway(nlhs, plhs, nrhs - 2, prhs + 2);
  } else {
    convert_gateway(nlhs, plhs, nrhs - 2, prhs + 2);
  }
  last_failed = wfconv_mex_allocation_failed();
}
