/*
 * Assembles a waveform record as one string: header text of keyword and value pairs, blanks as
 * padding, then a sample block that states its own length. The sample generators return raw signed
 * bytes, which make_record wraps without looking at them. The count given to a generator should
 * also be the nr_pt of the header, since nothing here compares the two.
 */
#include "tools/record_builder.h"

#include <cmath>
#include <cstdio>

namespace wfconv {
namespace {

constexpr double PI = 3.14159265358979323846;

std::string number(double value) {
  // The longest "%.15G" text has 22 characters, such as a sign, 15 digits, a point and E-308, so
  // it fits with its NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%.15G", value);
  return text;
}

char sample_byte(double value) {
  long rounded = std::lround(value);
  // Clamped before the cast, because 128 would otherwise come out as -128 and flip a peak.
  if (rounded > 127) rounded = 127;
  if (rounded < -128) rounded = -128;
  return static_cast<char>(static_cast<signed char>(rounded));
}

}  // namespace

std::string make_header_text(const RecordValues& values) {
  std::string text = "TITLE \"" + values.title + "\";";
  if (values.envelope) text += "MODE Envelope;";
  text += "NR_PT " + std::to_string(values.nr_pt) + ";";
  text += "XINCR " + number(values.xincr) + ";";
  text += "PT_OFF " + number(values.pt_off) + ";";
  text += "XUNIT \"s\";";
  text += "YMULT " + number(values.ymult) + ";";
  text += "YOFF " + number(values.yoff) + ";";
  text += "YZERO " + number(values.yzero) + ";";
  text += "YUNIT \"V\";";
  return text;
}

std::string make_sample_block(std::string_view samples) {
  std::string length = std::to_string(samples.size());
  // 1000 samples give "#41000" before the bytes. The digit count must itself be one digit, which
  // holds for lengths below 10^9.
  std::string block = "#" + std::to_string(length.size()) + length;
  block.append(samples.data(), samples.size());
  return block;
}

std::string make_record(std::string_view header_text, std::string_view samples,
                        std::size_t padded_size) {
  std::string record(header_text);
  std::string block = make_sample_block(samples);
  // padded_size covers header and block together: 150 and 105 bytes get 257 blanks to reach 512. A
  // longer record is left unpadded.
  if (record.size() + block.size() < padded_size) {
    record.append(padded_size - record.size() - block.size(), ' ');
  }
  return record + block;
}

std::string sine_burst_samples(long count) {
  std::string samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (long k = 0; k < count; ++k) {
    double phase = static_cast<double>(k) / static_cast<double>(count);
    double decay = std::exp(-3.0 * phase);
    samples += sample_byte(100.0 * decay * std::sin(2 * PI * 10.0 * phase));
  }
  return samples;
}

std::string envelope_samples(long count) {
  std::string samples;
  samples.reserve(static_cast<std::size_t>(count));
  // An odd count still takes a whole last pair, as the converter reads one.
  for (long k = 0; k < count; k += 2) {
    double phase = static_cast<double>(k) / static_cast<double>(count);
    // The amplitude swings between 10 and 110, so it stays positive, which keeps the minimum first
    // in each pair, and is never clamped.
    double amplitude = 60.0 + 50.0 * std::sin(2 * PI * 2.0 * phase);
    samples += sample_byte(-amplitude);
    samples += sample_byte(amplitude);
  }
  return samples;
}

}  // namespace wfconv
