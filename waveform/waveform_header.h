// The waveform record, as far as wfconv reads it.
//
//   offset 0                                              511   512
//   +---------------------------------------------------+-----+------ ...
//   | header text: keyword/value pairs, e.g. "NR_PT 500" |(NUL)| rest of file
//   +---------------------------------------------------+-----+------ ...
//   |<------------------ header block: HEADER_BLOCK_SIZE bytes --->|
//
//   ... '#' <n> <n length digits> <sample><sample>...      (anywhere in the file)
//
// Header text: only the first HEADER_BLOCK_SIZE bytes are examined, and of them at most
//   HEADER_TEXT_LIMIT: the text ends at the first NUL or after 511 bytes.
// Keywords: case-sensitive plain substrings of that text, the first occurrence counts (it may
//   lie inside a longer word). The value is the number that starts right after the keyword:
//     [white space] [+|-] digits with at most one '.' [ (E|e|D|d) [+|-] digits ]
//   with at least one mantissa digit; otherwise the value is 0.
//     "Envelope"  optional, no value: samples come in pairs
//     "XINCR"     horizontal step from one sample index to the next
//     "PT_OFF"    the sample index whose horizontal position is 0
//     "YMULT"     volts per raw sample step
//     "YOFF"      raw value subtracted before scaling
//     "YZERO"     volts added after scaling
//     "NR_PT"     number of samples: the fraction dropped (toward zero), then a value beyond
//                 the signed 32-bit range clamped to its nearer end (INT32_MIN, INT32_MAX)
// Sample block: the first '#' byte of the file (it may stand inside the header text). The byte
//   after it, read as a signed 8-bit code minus '0', counts the length digits that follow; they
//   are skipped. The samples follow them, one two's-complement byte each.

#ifndef WFCONV_WAVEFORM_WAVEFORM_HEADER_H_
#define WFCONV_WAVEFORM_WAVEFORM_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wfconv {

constexpr std::size_t HEADER_BLOCK_SIZE = 512;
constexpr std::size_t HEADER_TEXT_LIMIT = HEADER_BLOCK_SIZE - 1;
// The required keywords, searched in this order.
constexpr std::string_view XINCR_KEYWORD = "XINCR";
constexpr std::string_view PT_OFF_KEYWORD = "PT_OFF";
constexpr std::string_view YMULT_KEYWORD = "YMULT";
constexpr std::string_view YOFF_KEYWORD = "YOFF";
constexpr std::string_view YZERO_KEYWORD = "YZERO";
constexpr std::string_view NR_PT_KEYWORD = "NR_PT";

// The values of one run's header; filled once by read_header_values, read-only afterwards.
struct WaveformHeader {
  double xincr = 0;
  double pt_off = 0;
  double ymult = 0;
  double yoff = 0;
  double yzero = 0;
  std::int32_t nr_pt = 0;
  bool envelope = false;
};

// Returns the header text of a block of HEADER_BLOCK_SIZE bytes: the bytes before the first NUL,
// at most HEADER_TEXT_LIMIT of them.
std::string_view header_text(const unsigned char* block);

// The sample count of an NR_PT value: its fraction dropped (500.9 gives 500, -3.7 gives -3), then
// clamped to the signed 32-bit range (1e12 and infinity give INT32_MAX, their negatives
// INT32_MIN) rather than wrapped; NaN gives 0.
std::int32_t sample_count_from_value(double value);

// Fills *header from header text. Returns false at the first required keyword missing from
// text, searched in the order XINCR, PT_OFF, YMULT, YOFF, YZERO, NR_PT; `envelope` is set before.
bool parse_header_text(std::string_view text, WaveformHeader* header);

// True when `bytes`, the first `size` bytes of a file, make a header that the reader accepts: a
// whole header block whose text holds every required keyword. Pure: no file is touched.
bool is_waveform_header(const unsigned char* bytes, std::size_t size);

}  // namespace wfconv

#endif  // WFCONV_WAVEFORM_WAVEFORM_HEADER_H_
