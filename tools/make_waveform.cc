// make_waveform: writes an example waveform record.
//
//   make_waveform [-e] [-x XINCR] [-p PT_OFF] [-m YMULT] [-o YOFF] [-z YZERO] COUNT OUTFILE
//
// Without -e: COUNT samples of a damped sine burst. With -e: an envelope record of COUNT samples
// (min/max pairs). PT_OFF defaults to COUNT / 2, XINCR to 4e-6 s, YMULT to 0.04 V, YOFF and YZERO
// to 0. Exits with 0 on success, 2 on a usage or file error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/record_builder.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: make_waveform [-e] [-x XINCR] [-p PT_OFF] [-m YMULT] [-o YOFF] [-z YZERO] "
               "COUNT OUTFILE\n");
  return 2;
}

bool parse_real(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  wfconv::RecordValues values;
  bool pt_off_given = false;
  int k = 1;
  for (; k < argc && argv[k][0] == '-' && argv[k][1] != 0; ++k) {
    const char* option = argv[k];
    if (std::strcmp(option, "-e") == 0) {
      values.envelope = true;
      continue;
    }
    double* target = nullptr;
    if (std::strcmp(option, "-x") == 0) target = &values.xincr;
    if (std::strcmp(option, "-p") == 0) target = &values.pt_off;
    if (std::strcmp(option, "-m") == 0) target = &values.ymult;
    if (std::strcmp(option, "-o") == 0) target = &values.yoff;
    if (std::strcmp(option, "-z") == 0) target = &values.yzero;
    if (target == nullptr || k + 1 == argc || !parse_real(argv[k + 1], target)) return usage();
    pt_off_given = pt_off_given || target == &values.pt_off;
    ++k;
  }
  if (argc - k != 2) return usage();
  char* end = nullptr;
  long count = std::strtol(argv[k], &end, 10);
  if (*end != 0 || count < 0) return usage();

  values.nr_pt = count;
  if (!pt_off_given) values.pt_off = static_cast<double>(count / 2);
  values.title = values.envelope ? "envelope of an amplitude-modulated sine" : "damped sine burst";
  std::string samples =
      values.envelope ? wfconv::envelope_samples(count) : wfconv::sine_burst_samples(count);
  std::string record = wfconv::make_record(wfconv::make_header_text(values), samples);

  const char* name = argv[k + 1];
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "make_waveform: cannot create \"%s\"\n", name);
    return 2;
  }
  bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "make_waveform: cannot write \"%s\"\n", name);
    return 2;
  }
  return 0;
}
