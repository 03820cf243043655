// The conversion for the web page: the program's own run, in a Web Worker, with the record the
// page hands over as its input and the CSV passed out to the page in chunks as each write
// request goes out (platform/file_services_web.cc), and the console text passed out whole at the
// end. One thread: the pool starts none, so every block is formatted and written inline.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/drop_records.h"
#include "app/run_sequence.h"
#include "csv/sample_rows.h"
#include "pool/ordered_jobs.h"
#include "waveform/waveform_header.h"

namespace {

// Module.onConsole(pointer, size) takes the console text.
// clang-format off
EM_JS(void, pass_console_text, (const char* data, std::size_t size), { Module.onConsole(data, size); });
// clang-format on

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

// Converts the record the page names input_name as "wfconv [-u] ./input_name output_name" would,
// sending the CSV to the page instead of a file: the name is always the name, even "-u".
// Returns the program's exit status: 1 after a complete conversion, 0 after any failure.
extern "C" EMSCRIPTEN_KEEPALIVE int wfconv_convert(const char* input_name, const char* output_name,
                                                   int unscaled) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* console = ::open_memstream(&text, &size);
  if (console == nullptr) return wfconv::STATUS_FAILURE;
  wfconv::RunOptions options;
  options.unscaled = unscaled != 0;
  options.input_name = input_name;
  options.output_name = output_name;
  wfconv::RunSeams seams;
  seams.rows.threads = 0;  // a static page has no threads
  seams.rows.starter = wfconv::ThreadStarter::none();
  const int status = wfconv::exit_status(wfconv::run_wfconv_with(options, console, seams));
  std::fclose(console);
  pass_console_text(text, size);
  std::free(text);
  return status;
}
