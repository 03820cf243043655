// Builds waveform records in memory: for the example files, the tests, the fuzz corpus and the
// benchmarks.

#ifndef WFCONV_TOOLS_RECORD_BUILDER_H_
#define WFCONV_TOOLS_RECORD_BUILDER_H_

#include <string>
#include <string_view>

namespace wfconv {

// The header values of a record to build; the numbers are written in "%.15G" form.
struct RecordValues {
  std::string title = "wfconv example";
  long nr_pt = 0;
  double xincr = 4.0e-6;
  double pt_off = 0;
  double ymult = 0.04;
  double yoff = 0;
  double yzero = 0;
  bool envelope = false;
};

// Returns the header text for values, with every keyword the converter requires.
std::string make_header_text(const RecordValues& values);

// Returns the sample block for samples: '#', the count of length digits, the length, the bytes.
std::string make_sample_block(std::string_view samples);

// Returns header_text, blanks up to padded_size when shorter, then the sample block of samples.
std::string make_record(std::string_view header_text, std::string_view samples,
                        std::size_t padded_size = 512);

// Returns count sample bytes of a damped sine burst: a recognisable single-channel signal.
std::string sine_burst_samples(long count);

// Returns the min/max pairs of an amplitude-modulated sine for a count of count samples: count
// bytes, one more when count is odd.
std::string envelope_samples(long count);

}  // namespace wfconv

#endif  // WFCONV_TOOLS_RECORD_BUILDER_H_
