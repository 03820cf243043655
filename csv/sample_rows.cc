#include "csv/sample_rows.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "csv/number_text.h"

namespace wfconv {
namespace {

constexpr const char* READ_DATA_MESSAGE = "*** Error - read data points.\n";
constexpr const char* WRITE_OUTPUT_MESSAGE = "*** Error - writing output file.\n";

// The text of one field, padded so that it can always be copied as 16 bytes.
struct FieldText {
  char text[REAL_TEXT_CAPACITY];
  std::size_t length;
};

// A field text for each of the 256 sample bytes: the byte's value, or its voltage. A voltage
// depends on the byte alone, so each is formatted once per run.
struct SampleTexts {
  FieldText by_byte[256];
};

void fill_raw_texts(SampleTexts* texts) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    char* end = write_integer_text(field.text, static_cast<signed char>(byte));
    field.length = static_cast<std::size_t>(end - field.text);
  }
}

void fill_voltage_texts(SampleTexts* texts, const WaveformHeader& header) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    double sample = static_cast<signed char>(byte);
    char* end = write_real_text(field.text, (sample - header.yoff) * header.ymult + header.yzero);
    field.length = static_cast<std::size_t>(end - field.text);
  }
}

char* put_field(char* out, const SampleTexts& texts, unsigned char byte) {
  const FieldText& field = texts.by_byte[byte];
  std::memcpy(out, field.text, sizeof field.text);
  return out + field.length;
}

// The row index as decimal text, advanced in place rather than formatted for every row.
struct IndexText {
  char digits[INTEGER_TEXT_CAPACITY] = {};
  std::size_t start = sizeof digits - 1;

  IndexText() { digits[start] = '0'; }

  void advance(int step) {
    std::size_t k = sizeof digits - 1;
    int carry = step;
    while (carry != 0) {
      if (k < start) {
        start = k;
        digits[k] = '0';
      }
      int digit = digits[k] - '0' + carry;
      digits[k] = static_cast<char>('0' + digit % 10);
      carry = digit / 10;
      --k;
    }
  }

  char* put(char* out) const {
    std::size_t length = sizeof digits - start;
    std::memcpy(out, digits + start, length);
    return out + length;
  }
};

char* end_row(char* out) {
  out[0] = '\r';
  out[1] = '\n';
  return out + 2;
}

struct RawSingle {
  static constexpr int STEP = 1;
  IndexText index;
  const SampleTexts& values;
  char* put_row(char* out, std::int64_t, const unsigned char* samples) {
    out = index.put(out);
    *out++ = ',';
    out = put_field(out, values, samples[0]);
    index.advance(STEP);
    return end_row(out);
  }
};

struct RawEnvelope {
  static constexpr int STEP = 2;
  IndexText index;
  const SampleTexts& values;
  char* put_row(char* out, std::int64_t, const unsigned char* samples) {
    out = index.put(out);
    *out++ = ',';
    out = put_field(out, values, samples[0]);
    *out++ = ',';
    out = put_field(out, values, samples[1]);
    index.advance(STEP);
    return end_row(out);
  }
};

char* put_position(char* out, std::int64_t i, const WaveformHeader& header) {
  return write_real_text(out, (static_cast<double>(i) - header.pt_off) * header.xincr);
}

struct ScaledSingle {
  static constexpr int STEP = 1;
  const WaveformHeader& header;
  const SampleTexts& voltages;
  char* put_row(char* out, std::int64_t i, const unsigned char* samples) const {
    out = put_position(out, i, header);
    *out++ = ',';
    out = put_field(out, voltages, samples[0]);
    return end_row(out);
  }
};

struct ScaledEnvelope {
  static constexpr int STEP = 2;
  const WaveformHeader& header;
  const SampleTexts& voltages;
  char* put_row(char* out, std::int64_t i, const unsigned char* samples) const {
    out = put_position(out, i, header);
    *out++ = ',';
    out = put_field(out, voltages, samples[0]);
    *out++ = ',';
    out = put_field(out, voltages, samples[1]);
    return end_row(out);
  }
};

// The row loop shared by the layouts. The index is 64-bit, so stepping past the largest count
// cannot overflow. Samples come straight from the input buffer; a row whose bytes straddle a
// refill takes them one at a time.
template <typename Layout>
int write_rows(InputFile* input, OutputFile* output, std::int32_t nr_pt, Layout layout,
               std::FILE* console) {
  constexpr std::size_t step = static_cast<std::size_t>(Layout::STEP);
  for (std::int64_t i = 0; i < nr_pt; i += Layout::STEP) {
    unsigned char pair[step];
    const unsigned char* samples = input->buffer + input->position;
    if (input->length - input->position >= step) {
      input->position += step;
    } else {
      for (std::size_t k = 0; k < step; ++k) {
        if (!input_read_byte(input, &pair[k])) {
          std::fputs(READ_DATA_MESSAGE, console);
          return 0;
        }
      }
      samples = pair;
    }
    if (OUTPUT_BUFFER_SIZE - output->length < MAX_ROW_SIZE && !output_flush(output)) {
      std::fputs(WRITE_OUTPUT_MESSAGE, console);
      return 0;
    }
    char* end = layout.put_row(output->buffer + output->length, i, samples);
    output->length = static_cast<std::size_t>(end - output->buffer);
  }
  return 1;
}

}  // namespace

bool output_flush(OutputFile* output) {
  WriteFunction write = output->write != nullptr ? output->write : &::write;
  std::size_t done = 0;
  while (done < output->length) {
    ssize_t written = write(output->descriptor, output->buffer + done, output->length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Keep the bytes that did not go out, so a later flush cannot skip them.
      std::memmove(output->buffer, output->buffer + done, output->length - done);
      output->length -= done;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  output->length = 0;
  return true;
}

int write_sample_rows(InputFile* input, OutputFile* output, const WaveformHeader& header,
                      bool unscaled, std::FILE* console) {
  SampleTexts texts;
  if (unscaled) {
    fill_raw_texts(&texts);
    if (header.envelope)
      return write_rows(input, output, header.nr_pt, RawEnvelope{{}, texts}, console);
    return write_rows(input, output, header.nr_pt, RawSingle{{}, texts}, console);
  }
  fill_voltage_texts(&texts, header);
  if (header.envelope)
    return write_rows(input, output, header.nr_pt, ScaledEnvelope{header, texts}, console);
  return write_rows(input, output, header.nr_pt, ScaledSingle{header, texts}, console);
}

int finish_csv(OutputFile* output, int rows_complete, std::FILE* console) {
  bool flushed = output_flush(output);
  bool closed = ::close(output->descriptor) == 0;
  output->descriptor = -1;
  if (rows_complete == 0) return 0;
  if (!flushed || !closed) {
    std::fputs(WRITE_OUTPUT_MESSAGE, console);
    return 0;
  }
  return 1;
}

}  // namespace wfconv
