// The text of the CSV rows, pure: the four layouts, the per-byte texts of the samples, the row
// index advanced as text, and the positions taken in blocks. No I/O and no threads: a layout
// writes the rows of given indices and samples into memory, and its text depends on those alone,
// so that any block of rows may be formatted anywhere, in any order, and joined.
//
// Every layout offers:
//   STEP                   sample bytes per row (1, or 2 for envelopes), the index's step
//   LIGHT                  true when a block formats in about half the time its write takes
//   LONGEST_ROW            the longest row any record may have
//   at(first)              a fresh copy for the rows from index `first` on
//   longest_row(nr_pt)     the longest row of a record of nr_pt samples
//   put_rows(out, i, samples, rows)  writes `rows` rows from index i, at most ROW_BLOCK_SIZE

#ifndef WFCONV_CSV_ROW_TEXT_H_
#define WFCONV_CSV_ROW_TEXT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/number_text.h"
#include "text/number_text_internal.h"
#include "waveform/waveform_header.h"

namespace wfconv {

// The room a row may take in a buffer, with its 16-byte field copies running past its end.
constexpr std::size_t MAX_ROW_SIZE = 64;
// The most rows one put_rows call takes.
constexpr std::size_t ROW_BLOCK_SIZE = 256;

// The rows of a block: as many as surely fit a buffer of buffer_size bytes when every row is as
// long as longest_row, leaving the row reserve at its end for the last field copies.
constexpr std::size_t rows_per_block(std::size_t buffer_size, std::size_t longest_row) {
  return (buffer_size - MAX_ROW_SIZE) / longest_row;
}

// The sample bytes of a row: one, or a pair for an envelope record.
constexpr int row_step(bool envelope) {
  return envelope ? 2 : 1;
}

// The rows of a record of nr_pt samples, `step` bytes a row: an odd envelope count's last row
// takes the byte beyond it; no rows for a count of 0 or less.
constexpr std::int64_t row_count(std::int32_t nr_pt, int step) {
  return nr_pt <= 0 ? 0 : (std::int64_t{nr_pt} + step - 1) / step;
}

// The position of index i, t = (i - PT_OFF) * XINCR, in double precision in that order.
inline double position_of(const WaveformHeader& header, std::int64_t i) {
  return (static_cast<double>(i) - header.pt_off) * header.xincr;
}

// The voltage of a sample, v = (s - YOFF) * YMULT + YZERO, in double precision in that order.
inline double voltage_of(const WaveformHeader& header, signed char sample) {
  return (static_cast<double>(sample) - header.yoff) * header.ymult + header.yzero;
}

// The text of one field, padded so that it can always be copied as one 16-byte block; the last
// field of a row holds its comma and CR LF as well.
constexpr std::size_t FIELD_COPY_SIZE = 16;
static_assert(1 + LONGEST_REAL_TEXT + 2 <= FIELD_COPY_SIZE, "a last field must fit its copy");

struct FieldText {
  char text[REAL_TEXT_CAPACITY];
  std::size_t length;
};

// A field text for each of the 256 sample bytes: the byte's value, or its voltage. A voltage
// depends on the byte alone, so each is formatted once per run.
struct SampleTexts {
  FieldText by_byte[256];
  FieldText last_by_byte[256];  // ",text\r\n": the last field of a row with its separators
  std::size_t longest = 0;      // of the texts in by_byte
};

// Fills the per-byte texts with the raw sample values ("-128" to "127").
void fill_raw_texts(SampleTexts* texts);
// Fills the per-byte texts with each byte's voltage, (s - YOFF) * YMULT + YZERO.
void fill_voltage_texts(SampleTexts* texts, const WaveformHeader& header);

inline char* put_field(char* out, const SampleTexts& texts, unsigned char byte) {
  const FieldText& field = texts.by_byte[byte];
  std::memcpy(out, field.text, FIELD_COPY_SIZE);
  return out + field.length;
}

// The row index as decimal text, advanced rather than formatted for every row: the digits of
// i / 1000 change once in 1000 rows and are copied as one 16-byte block; the last three come from
// the digit table. (Rewriting a buffer byte by byte and then copying it whole on every row would
// stall on every row.)
struct IndexText {
  char thousands[16] = {};  // the text of i / 1000, empty while i < 1000
  std::size_t thousands_length = 0;
  std::int64_t thousands_value = 0;  // i / 1000
  std::uint32_t units = 0;           // i % 1000

  // Writes the text of thousands_value * 1000 + units_now.
  char* put(char* out, std::uint32_t units_now) const {
    if (thousands_length == 0) return write_integer_text(out, units_now);
    std::memcpy(out, thousands, sizeof thousands);
    out += thousands_length;
    std::memcpy(out, &number_text_internal::TABLES.three_digits[units_now], 4);
    return out + 3;
  }

  // The text of the index first, to be advanced from there.
  static IndexText at(std::int64_t first) {
    IndexText index;
    index.thousands_value = first / 1000;
    index.units = static_cast<std::uint32_t>(first % 1000);
    if (index.thousands_value > 0) {
      char* end = write_integer_text(index.thousands, index.thousands_value);
      index.thousands_length = static_cast<std::size_t>(end - index.thousands);
    }
    return index;
  }

  // Moves units_now past a multiple of 1000 into the thousands; returns what stays in units.
  std::uint32_t carry(std::uint32_t units_now) {
    if (units_now < 1000) return units_now;
    char* end = write_integer_text(thousands, ++thousands_value);
    thousands_length = static_cast<std::size_t>(end - thousands);
    return units_now - 1000;
  }
};

// The sample fields of a row: ",s" or ",s1,s2", each from the per-byte texts, then CR LF.
template <int SAMPLES_PER_ROW>
char* put_sample_fields(char* out, const SampleTexts& texts, const unsigned char* samples) {
  for (int k = 0; k + 1 < SAMPLES_PER_ROW; ++k) {
    *out++ = ',';
    out = put_field(out, texts, samples[k]);
  }
  const FieldText& last = texts.last_by_byte[samples[SAMPLES_PER_ROW - 1]];
  std::memcpy(out, last.text, FIELD_COPY_SIZE);
  return out + last.length;
}

// Raw rows: the index and the raw sample values; one sample per row, or a pair for envelopes.
template <int SAMPLES_PER_ROW>
struct RawRows {
  static constexpr int STEP = SAMPLES_PER_ROW;
  // Integers from tables: a block takes about half as long to format as to write.
  static constexpr bool LIGHT = true;
  // An index below 2^31 has at most 10 digits; a sample's text at most 4 ("-128").
  static constexpr std::size_t LONGEST_ROW = 10 + SAMPLES_PER_ROW * (1 + 4) + 2;
  IndexText index;
  const SampleTexts& values;

  // The rows from index first on, as a fresh run of them.
  RawRows at(std::int64_t first) const { return RawRows{IndexText::at(first), values}; }

  // The longest row of a record of nr_pt samples: the last index's digits and the longest
  // sample texts. (64-bit: the last index of the smallest count is below every int32.)
  std::size_t longest_row(std::int32_t nr_pt) const {
    std::size_t digits = 1;
    for (std::int64_t last = std::int64_t{nr_pt} - 1; last >= 10; last /= 10) ++digits;
    return digits + SAMPLES_PER_ROW * (1 + values.longest) + 2;
  }
  char* put_rows(char* out, std::int64_t, const unsigned char* samples, std::size_t rows) {
    std::uint32_t units = index.units;  // a local, so that it stays out of memory
    for (std::size_t k = 0; k < rows; ++k) {
      out = put_sample_fields<SAMPLES_PER_ROW>(index.put(out, units), values, samples + k * STEP);
      units += STEP;
      if (units >= 1000) units = index.carry(units);
    }
    index.units = units;
    return out;
  }
};

// The positions of the scaled layouts, t = (i - PT_OFF) * XINCR, in the decade of the last one.
struct Positions {
  static constexpr std::uint32_t NEGATIVE_POSITION = 0x80000000;
  const WaveformHeader& header;
  RealRun run;

  double at(std::int64_t i) const { return position_of(header, i); }

  char* put(char* out, std::int64_t i) { return write_real_text(out, at(i), &run); }

  // Moves the run to the decade of position i unless it lies there already, so that a block
  // starting a fresh run or a new decade is prepared in the decade of its first row.
  void enter_decade(std::int64_t i) {
    const double magnitude = std::fabs(at(i));
    if (significand_in_run(magnitude, run) == number_text_internal::OUTSIDE_RUN)
      number_text_internal::set_decade(&run, magnitude);
  }

  // Fills codes[k] for the positions of i + k * step: significand_in_run's answer, the sign in
  // NEGATIVE_POSITION. Free of branches, so that the compiler can take several rows at once.
  void prepare(std::int64_t i, int step, std::size_t rows, std::uint32_t* codes) const {
    const double first = static_cast<double>(i);  // indices below 2^53 are exact doubles
    const double step_size = step;
    const double pt_off = header.pt_off;
    const double xincr = header.xincr;
    const RealRun decade = run;
    for (int k = 0; k < static_cast<int>(rows); ++k) {  // int: a conversion that vectorises
      double position = (first + k * step_size - pt_off) * xincr;
      std::uint32_t code = significand_in_run(std::fabs(position), decade);
      codes[static_cast<std::size_t>(k)] = code | (position < 0 ? NEGATIVE_POSITION : 0);
    }
  }

  char* put_prepared(char* out, std::int64_t i, std::uint32_t prepared,
                     const RealRun& decade) const {
    std::uint32_t significand = prepared & ~NEGATIVE_POSITION;
    if (significand == number_text_internal::UNDECIDED) return write_real_text_exact(out, at(i));
    return write_significand_in_run(out, prepared != significand, significand, decade);
  }
};

// Scaled rows: the position and the voltages. A block of rows is written in two passes: first
// the six-digit significands of its positions, a short loop of independent arithmetic, then the
// text of each row. Taken row by row, the long chain from index to digits leaves the processor
// waiting.
template <int SAMPLES_PER_ROW>
struct ScaledRows {
  static constexpr int STEP = SAMPLES_PER_ROW;
  static constexpr bool LIGHT = false;
  static constexpr std::size_t LONGEST_ROW =
      LONGEST_REAL_TEXT + SAMPLES_PER_ROW * (1 + LONGEST_REAL_TEXT) + 2;
  Positions positions;
  const SampleTexts& voltages;

  // The rows from index first on, as a fresh run of them: the positions' decade starts afresh.
  ScaledRows at(std::int64_t) const { return ScaledRows{{positions.header, {}}, voltages}; }

  // The longest row: any position's text, and the longest voltage texts of the record.
  std::size_t longest_row(std::int32_t) const {
    return LONGEST_REAL_TEXT + SAMPLES_PER_ROW * (1 + voltages.longest) + 2;
  }

  // Every position is prepared once, in the decade of the block's first row; a row outside that
  // decade is written alone, which moves the decade on for the rows after it.
  char* put_rows(char* out, std::int64_t i, const unsigned char* samples, std::size_t rows) {
    std::uint32_t codes[ROW_BLOCK_SIZE];
    positions.enter_decade(i);
    positions.prepare(i, STEP, rows, codes);
    const RealRun decade = positions.run;  // a local copy: the row stores cannot touch it
    for (std::size_t k = 0; k < rows; ++k) {
      const std::uint32_t code = codes[k];
      const std::int64_t index = i + static_cast<std::int64_t>(k) * STEP;
      char* end = (code & ~Positions::NEGATIVE_POSITION) == number_text_internal::OUTSIDE_RUN
                      ? positions.put(out, index)
                      : positions.put_prepared(out, index, code, decade);
      out = put_sample_fields<SAMPLES_PER_ROW>(end, voltages, samples + k * STEP);
    }
    return out;
  }
};

// Calls run(layout) with the layout that unscaled and header.envelope choose (sample_rows.h's
// table), after filling *texts with its per-byte texts, and returns what run returns.
template <typename Run>
auto with_layout(const WaveformHeader& header, bool unscaled, SampleTexts* texts, Run&& run) {
  if (unscaled) {
    fill_raw_texts(texts);
    if (header.envelope) return run(RawRows<2>{{}, *texts});
    return run(RawRows<1>{{}, *texts});
  }
  fill_voltage_texts(texts, header);
  if (header.envelope) return run(ScaledRows<2>{{header, {}}, *texts});
  return run(ScaledRows<1>{{header, {}}, *texts});
}

}  // namespace wfconv

#endif  // WFCONV_CSV_ROW_TEXT_H_
