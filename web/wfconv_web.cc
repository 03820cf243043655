// The conversion for the web page: the program's own run, in a Web Worker, with the record the
// page hands over as its input and the CSV passed out to the page in chunks as each write
// request goes out (platform/file_services_web.cc), and the console text passed out whole at the
// end. One thread: the pool starts none, so every block is formatted and written inline.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run_sequence.h"

namespace {

// Module.onConsole(pointer, size) takes the console text.
// clang-format off
EM_JS(void, pass_console_text, (const char* data, std::size_t size), { Module.onConsole(data, size); });
// clang-format on

}  // namespace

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
  int status = wfconv::run_wfconv_with(options, console, seams);
  std::fclose(console);
  pass_console_text(text, size);
  std::free(text);
  return status;
}
