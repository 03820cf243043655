/*
 * Builds the 256-entry tables of sample texts, raw or voltage, from which the rows copy their
 * fields.
 */
#include "csv/row_text.h"

namespace wfconv {
namespace {

// Needs by_byte filled first. "-128" becomes a 7-byte last field, and a 13-character real fills
// all 16. longest only grows here, so it must start at 0.
void fill_last_fields(SampleTexts* texts) {
  for (int byte = 0; byte < 256; ++byte) {
    const FieldText& field = texts->by_byte[byte];
    FieldText& last = texts->last_by_byte[byte];
    last.text[0] = ',';
    std::memcpy(last.text + 1, field.text, field.length);
    last.text[field.length + 1] = '\r';
    last.text[field.length + 2] = '\n';
    last.length = field.length + 3;
    if (field.length > texts->longest) texts->longest = field.length;
  }
}

}  // namespace

void fill_raw_texts(SampleTexts* texts) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    // The index is the unsigned byte, the text its signed value: entry 255 reads "-1".
    char* end = write_integer_text(field.text, static_cast<signed char>(byte));
    field.length = static_cast<std::size_t>(end - field.text);
  }
  fill_last_fields(texts);
}

void fill_voltage_texts(SampleTexts* texts, const WaveformHeader& header) {
  for (int byte = 0; byte < 256; ++byte) {
    FieldText& field = texts->by_byte[byte];
    char* end = write_real_text(field.text, voltage_of(header, static_cast<signed char>(byte)));
    field.length = static_cast<std::size_t>(end - field.text);
  }
  fill_last_fields(texts);
}

}  // namespace wfconv
