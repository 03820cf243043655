// The file services of the web page's build: no file system. The one record the page hands over
// is the only input there is, read from the page's worker as the program asks for its bytes; the
// CSV's bytes go to the page as each write request goes out. One thread: none is ever started.

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>

#include "platform/file_services.h"

namespace wfconv {
namespace {

constexpr FileHandle RECORD = 3;
constexpr FileHandle CSV = 4;

// Module.recordName() is the record's name; Module.readRecord(into, size) copies its next bytes
// into the wasm memory and returns how many; Module.onCsv(data, size) takes the CSV's bytes and
// returns -1 when it could not keep them.
// (JavaScript inside: clang-format would break its "===".)
// clang-format off
EM_JS(int, record_name_is, (const char* name), {
  return UTF8ToString(name) === Module.recordName() ? 1 : 0;
});
EM_JS(int, read_record, (void* into, std::size_t size), { return Module.readRecord(into, size); });
EM_JS(int, pass_csv, (const void* data, std::size_t size), { return Module.onCsv(data, size); });
// clang-format on

bool record_open = false;  // the record is read once, from its start
bool csv_open = false;

}  // namespace

FileHandle open_input_file(const char* name, const StopRequest&) {
  if (record_open || record_name_is(name) == 0) return NO_FILE;
  record_open = true;
  return RECORD;
}

FileHandle open_output_file(const char*) {
  if (csv_open) return NO_FILE;
  csv_open = true;
  return CSV;
}

bool same_open_file(FileHandle first, FileHandle second) {
  return first == second;
}

bool empty_output_file(FileHandle) {
  return true;  // the page's CSV starts empty
}

bool claim_output_file(FileHandle) {
  return true;  // one conversion at a time, into a CSV of its own
}

std::ptrdiff_t read_output_start(FileHandle, void*, std::size_t) {
  return 0;  // the page's CSV is a new download, never a record
}

std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size,
                              const StopRequest& stop) {
  if (file != RECORD) return -1;
  if (stop.asked_now()) return READ_STOPPED;
  return read_record(into, size);
}

std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size) {
  if (file != CSV) return -1;
  // The page takes every byte or, when its storage or memory fails, none: a failed write.
  return pass_csv(data, size) < 0 ? -1 : static_cast<std::ptrdiff_t>(size);
}

bool write_was_interrupted() {
  return false;
}

int last_os_error() {
  return 0;  // the page's failures come from no system call
}

// No write raises a signal here: nothing is held.
PipeSignalHold::PipeSignalHold() {
  (void)saved_mask;
  (void)held;
  (void)was_pending;
}
PipeSignalHold::~PipeSignalHold() {}

bool close_file(FileHandle file) {
  if (file == RECORD) record_open = false;
  if (file == CSV) csv_open = false;
  return file == RECORD || file == CSV;
}

void put_shown_name(const char* name, std::FILE* console) {
  std::fputs(name, console);
}

void settle_console(std::FILE* console) {
  std::fflush(console);
}

ProgramConsole::ProgramConsole() : out(stdout) {}
ProgramConsole::~ProgramConsole() {
  std::fflush(out);
}

unsigned usable_cores() {
  return 1;
}

unsigned free_cores() {
  return 1;
}

bool start_system_thread(ThreadBody, void*, SystemThread*) {
  return false;  // a static page has no threads
}

void SystemThread::join() {
  running = false;
}

bool owns_console_window() {
  return false;
}

void wait_for_key() {}

ProgramArguments start_command_process(int argc, char** argv) {
  return {argc, argv};
}

// The page's CSV is handed on as it comes: there is no file system to reserve room on.
bool reserving_space_pays(FileHandle) {
  return false;
}

bool file_kept_in_memory(FileHandle) {
  return false;
}

bool reserve_file_space(FileHandle, std::uint64_t) {
  return false;
}

bool give_back_file_space(FileHandle) {
  return true;
}

bool seek_input_file(FileHandle, std::uint64_t) {
  return false;  // the page hands the record over in order, from its start
}

}  // namespace wfconv
