// make_waveform: writes an example waveform record.
//
//   make_waveform [-e] COUNT OUTFILE
//
// Without -e: COUNT samples of a damped sine burst. With -e: an envelope record of COUNT samples
// (COUNT / 2 min/max pairs). Exits with 0 on success, 2 on a usage or file error.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/record_builder.h"

int main(int argc, char** argv) {
  int first = 1;
  bool envelope = argc > 1 && std::strcmp(argv[1], "-e") == 0;
  if (envelope) first = 2;
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: make_waveform [-e] COUNT OUTFILE\n");
    return 2;
  }
  char* end = nullptr;
  long count = std::strtol(argv[first], &end, 10);
  if (*end != 0 || count < 0) {
    std::fprintf(stderr, "make_waveform: COUNT must be a whole number, not \"%s\"\n", argv[first]);
    return 2;
  }
  wfconv::RecordValues values;
  values.nr_pt = count;
  values.envelope = envelope;
  values.pt_off = static_cast<double>(count / 2);
  values.title = envelope ? "envelope of an amplitude-modulated sine" : "damped sine burst";
  std::string samples =
      envelope ? wfconv::envelope_samples(count) : wfconv::sine_burst_samples(count);
  std::string record = wfconv::make_record(wfconv::make_header_text(values), samples);

  std::FILE* file = std::fopen(argv[first + 1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "make_waveform: cannot create \"%s\"\n", argv[first + 1]);
    return 2;
  }
  bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "make_waveform: cannot write \"%s\"\n", argv[first + 1]);
    return 2;
  }
  return 0;
}
