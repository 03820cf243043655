// The conversion for the web page: the program's own run, in a Web Worker, with the record the
// page hands over as its input and the CSV passed out to the page in chunks as each write
// request goes out (platform/file_services_web.cc), and the console text passed out whole at the
// end, then the run's outcome. One thread: the pool starts none, so every block is formatted and
// written inline.

#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/drop_records.h"
#include "app/run_sequence.h"
#include "csv/row_text.h"
#include "csv/sample_rows.h"
#include "pool/ordered_jobs.h"
#include "waveform/waveform_header.h"
#include "waveform/waveform_reader.h"

namespace {

// Module.onConsole(pointer, size) takes the console text.
// clang-format off
EM_JS(void, pass_console_text, (const char* data, std::size_t size), { Module.onConsole(data, size); });
// Module.onOutcome({kind, message, os_error, rows_written}) takes the run's outcome: its kind by
// name, its message line without the line end ('' for a conversion or a stop), the system's error
// number (0 where none) and the CSV's rows written whole.
EM_JS(void, pass_outcome, (const char* kind, const char* message, std::size_t message_size, int os_error, double rows_written), {
  Module.onOutcome({kind: UTF8ToString(kind), message: UTF8ToString(message, message_size), os_error, rows_written});
});
// clang-format on

// The name the page knows each kind by: stable, whatever the order of the kinds in the core.
const char* kind_name(wfconv::OutcomeKind kind) {
  switch (kind) {
    case wfconv::OutcomeKind::CONVERTED:
      return "converted";
    case wfconv::OutcomeKind::INPUT_NOT_OPENED:
      return "input-not-opened";
    case wfconv::OutcomeKind::OUTPUT_REFUSED:
      return "output-refused";
    case wfconv::OutcomeKind::NOT_A_RECORD:
      return "not-a-record";
    case wfconv::OutcomeKind::NO_SAMPLE_BLOCK:
      return "no-sample-block";
    case wfconv::OutcomeKind::SHORT_INPUT:
      return "short-input";
    case wfconv::OutcomeKind::WRITE_FAILED:
      return "write-failed";
    case wfconv::OutcomeKind::OUT_OF_MEMORY:
      return "out-of-memory";
    case wfconv::OutcomeKind::STOPPED:
      return "stopped";
  }
  return "out-of-memory";  // no other value is ever made
}

// Hands the outcome to the page. The message line is copied into a buffer on the stack, or, for
// a name too long for it, into one taken for it; where none can be had, the line is cut rather
// than lost.
void hand_over(const wfconv::Outcome& outcome) {
  char line[1024];
  const std::size_t length = wfconv::message_text(outcome, line, sizeof line);
  char* text = line;
  std::size_t shown = length < sizeof line ? length : sizeof line - 1;
  if (length >= sizeof line) {
    char* whole = static_cast<char*>(std::malloc(length + 1));
    if (whole != nullptr) {
      wfconv::message_text(outcome, whole, length + 1);
      text = whole;
      shown = length;
    }
  }
  pass_outcome(kind_name(outcome.kind), text, shown, outcome.os_error,
               static_cast<double>(outcome.rows_written));
  if (text != line) std::free(text);
}

// The header of the record's first `size` bytes (a block of HEADER_BLOCK_SIZE, shorter ones
// padded with NULs) as the reader takes it; a header it does not accept gives the defaults.
wfconv::WaveformHeader header_of(const unsigned char* bytes, std::size_t size) {
  unsigned char block[wfconv::HEADER_BLOCK_SIZE] = {};
  std::memcpy(block, bytes, size < sizeof block ? size : sizeof block);
  wfconv::WaveformHeader header;
  if (!wfconv::parse_header_text(wfconv::header_text(block), &header)) return {};
  return header;
}

}  // namespace

// The CSV's name for a record of this name, as the drop program names it (".hidden" gives
// ".hidden.csv"). The text stays valid until the next call; the page copies it at once.
extern "C" EMSCRIPTEN_KEEPALIVE const char* wfconv_csv_name(const char* record) {
  static std::string name;  // one thread: the page's worker
  name = wfconv::csv_name_for(record);
  return name.c_str();
}

// The number of samples the header of the record's first `size` bytes claims (NR_PT as the
// reader takes it), for the page's progress and picture; 0 for a header the reader refuses.
extern "C" EMSCRIPTEN_KEEPALIVE int wfconv_header_samples(const unsigned char* bytes,
                                                          std::size_t size) {
  return header_of(bytes, size).nr_pt;
}

// 1 when that header marks its samples as pairs (an envelope), 0 otherwise.
extern "C" EMSCRIPTEN_KEEPALIVE int wfconv_header_envelope(const unsigned char* bytes,
                                                           std::size_t size) {
  return header_of(bytes, size).envelope ? 1 : 0;
}

// The most bytes the CSV of a record can take, converted with `unscaled` as given: its rows (the
// count its header of the first `size` bytes claims, but no more than `record_size` bytes of
// samples can fill) at the longest row the layout writes for that header. For the page that holds
// its CSVs in memory, to refuse before converting what would not fit. 0 for a header the reader
// refuses (the run then fails before any row).
extern "C" EMSCRIPTEN_KEEPALIVE double wfconv_csv_most_bytes(const unsigned char* bytes,
                                                             std::size_t size, int unscaled,
                                                             double record_size) {
  const wfconv::WaveformHeader header = header_of(bytes, size);
  const int step = wfconv::row_step(header.envelope);
  const double claimed = static_cast<double>(wfconv::row_count(header.nr_pt, step));
  const double fillable = std::ceil(record_size / step);
  static wfconv::SampleTexts texts;  // one thread: the page's worker
  const std::size_t longest =
      wfconv::with_layout(header, unscaled != 0, &texts,
                          [&](const auto& layout) { return layout.longest_row(header.nr_pt); });
  return (claimed < fillable ? claimed : fillable) * static_cast<double>(longest);
}

// The notice the program prints on the console before the rows of a long record, as it prints
// it: the page shows a finished record's console without it. The text stays valid for the
// page's life.
extern "C" EMSCRIPTEN_KEEPALIVE const char* wfconv_long_run_notice() {
  return wfconv::LONG_RUN_NOTICE;
}

// Converts the record the page names input_name as "wfconv [-u] ./input_name output_name" would,
// sending the CSV to the page instead of a file: the name is always the name, even "-u". Hands the
// page the console text, then the outcome (Module.onOutcome), which is all the page decides from.
extern "C" EMSCRIPTEN_KEEPALIVE void wfconv_convert(const char* input_name, const char* output_name,
                                                    int unscaled) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* console = ::open_memstream(&text, &size);
  if (console == nullptr) {
    wfconv::Outcome no_console = wfconv::stage_outcome(wfconv::ALLOCATION_MESSAGE);
    pass_console_text("", 0);
    hand_over(no_console);
    return;
  }
  wfconv::RunOptions options;
  options.unscaled = unscaled != 0;
  options.input_name = input_name;
  options.output_name = output_name;
  wfconv::RunSeams seams;
  seams.rows.threads = 0;  // a static page has no threads
  seams.rows.starter = wfconv::ThreadStarter::none();
  const wfconv::Outcome outcome = wfconv::run_wfconv_with(options, console, seams);
  std::fclose(console);
  pass_console_text(text, size);
  std::free(text);
  hand_over(outcome);
}
