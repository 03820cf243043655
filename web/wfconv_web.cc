// The conversion for the web page: the program's own run, in a Web Worker, with the record read
// from a file the page hands over (mounted by the worker), the CSV passed out to the page in
// chunks as each write request goes out, and the console text passed out whole at the end.
// One thread: no formatter or writer is ever started, so every block is written inline.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run_sequence.h"

namespace {

// Module.onCsv(pointer, size) copies the bytes out of the wasm memory; Module.onConsole(pointer,
// size) takes the console text.
EM_JS(void, pass_csv_chunk, (const char* data, std::size_t size), { Module.onCsv(data, size); });
EM_JS(void, pass_console_text, (const char* data, std::size_t size),
      { Module.onConsole(data, size); });

std::ptrdiff_t write_to_page(void*, wfconv::FileHandle, const wfconv::WritePiece* pieces,
                             std::size_t count) {
  std::size_t written = 0;
  for (std::size_t k = 0; k < count; ++k) {
    pass_csv_chunk(static_cast<const char*>(pieces[k].data), pieces[k].size);
    written += pieces[k].size;
  }
  return static_cast<std::ptrdiff_t>(written);
}

}  // namespace

// Converts the record `input_name` (a name in the worker's file system) as
// "wfconv [-u] input_name output_name" would, sending the CSV to the page instead of the file.
// Returns the program's exit status: 1 after a complete conversion, 0 after any failure.
extern "C" EMSCRIPTEN_KEEPALIVE int wfconv_convert(const char* input_name,
                                                   const char* output_name, int unscaled) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* console = ::open_memstream(&text, &size);
  if (console == nullptr) return wfconv::STATUS_FAILURE;
  const char* with_option[] = {"wfconv", "-u", input_name, output_name};
  const char* without[] = {"wfconv", input_name, output_name};
  wfconv::RunSeams seams;
  seams.csv.write = &write_to_page;
  seams.rows.start_thread = nullptr;  // a static page has no threads
  int status = unscaled != 0 ? wfconv::run_wfconv(4, with_option, console, seams)
                             : wfconv::run_wfconv(3, without, console, seams);
  std::fclose(console);
  pass_console_text(text, size);
  std::free(text);
  return status;
}
