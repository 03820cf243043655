// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/windows_text.h"

namespace wfconv {
namespace {

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(handle);
}

// The system's name for a WTF-8 name: its UTF-16 units, made absolute by GetFullPathNameW (which
// also resolves "." and "..", turns "/" into "\\" and drops trailing dots and spaces, as every
// Win32 call does with a name) and given the \\?\ form, so that no length limit applies. Empty,
// which opens nothing, for an empty name or bytes that no UTF-16 name gives.
std::wstring system_name(const char* name) {
  std::u16string units = utf16_from_wtf8(name);
  if (units.empty() || wtf8_from_utf16(units) != name) return std::wstring();
  std::wstring given(units.begin(), units.end());
  DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return given;
  std::u16string prefixed = long_path_form(std::u16string(full.begin(), full.begin() + length));
  return std::wstring(prefixed.begin(), prefixed.end());
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t LARGEST_REQUEST = 1u << 30;  // a DWORD count, and well within it

}  // namespace

FileHandle open_input_file(const char* name, const StopRequest&) {
  std::wstring wide = system_name(name);
  if (wide.empty()) return NO_FILE;
  return file_of(::CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle open_output_file(const char* name) {
  std::wstring wide = system_name(name);
  if (wide.empty()) return NO_FILE;
  // OPEN_ALWAYS rather than CREATE_ALWAYS: nothing is emptied before the caller has looked, through
  // this handle, at what the file holds. Writing alone first, as ever: a console (CON opens for one
  // direction only), a device or a pipe is written as it is. An existing read-only file refuses
  // the write access, as before; a hidden one opens and keeps its attributes (CREATE_ALWAYS would
  // refuse it).
  HANDLE written = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (written == INVALID_HANDLE_VALUE || ::GetFileType(written) != FILE_TYPE_DISK) {
    return file_of(written);
  }
  // A disk file is opened again through the handle itself, not its name, for reading as well, so
  // that its start is read through the handle that may empty it. Where reading is denied (to this
  // user, or by another handle's sharing) the handle for writing alone stays, and a file that
  // holds bytes is refused.
  HANDLE both =
      ::ReOpenFile(written, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (both == INVALID_HANDLE_VALUE) return file_of(written);
  ::CloseHandle(written);
  return file_of(both);
}

bool same_open_file(FileHandle first, FileHandle second) {
  // The 128-bit file id where the file system offers it (ReFS file indices are not unique), the
  // volume serial number and 64-bit file index otherwise.
  FILE_ID_INFO first_id{};
  FILE_ID_INFO second_id{};
  if (::GetFileInformationByHandleEx(handle_of(first), FileIdInfo, &first_id, sizeof first_id) &&
      ::GetFileInformationByHandleEx(handle_of(second), FileIdInfo, &second_id, sizeof second_id)) {
    return first_id.VolumeSerialNumber == second_id.VolumeSerialNumber &&
           std::memcmp(&first_id.FileId, &second_id.FileId, sizeof first_id.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION first_information{};
  BY_HANDLE_FILE_INFORMATION second_information{};
  return ::GetFileInformationByHandle(handle_of(first), &first_information) &&
         ::GetFileInformationByHandle(handle_of(second), &second_information) &&
         first_information.dwVolumeSerialNumber == second_information.dwVolumeSerialNumber &&
         first_information.nFileIndexHigh == second_information.nFileIndexHigh &&
         first_information.nFileIndexLow == second_information.nFileIndexLow;
}

bool empty_output_file(FileHandle file) {
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(file), &size)) return false;
  if (size.QuadPart == 0) return true;  // nothing to empty: a new file is left as it is
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handle_of(file));
}

bool claim_output_file(FileHandle file) {
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return true;
  // Windows' locks are mandatory for the bytes they cover: the byte claimed lies far past any
  // CSV, where no write ever goes. The claim ends with the handle.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
    return true;
  }
  return ::GetLastError() != ERROR_LOCK_VIOLATION;
}

std::ptrdiff_t read_output_start(FileHandle file, void* into, std::size_t size) {
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(handle_of(file), &length)) return -1;
  if (length.QuadPart == 0) return 0;
  // A read moves the handle's position: it is put back where the output writes.
  LARGE_INTEGER none{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle_of(file), none, &position, FILE_CURRENT)) return -1;
  std::size_t got = 0;
  bool failed = false;
  while (got < size) {
    DWORD here = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(got);
    if (!::ReadFile(handle_of(file), static_cast<char*>(into) + got, static_cast<DWORD>(size - got),
                    &here, &at)) {
      failed = ::GetLastError() != ERROR_HANDLE_EOF;  // a handle for writing alone is denied
      break;
    }
    if (here == 0) break;
    got += here;
  }
  if (!::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) || failed) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size,
                              const StopRequest& stop) {
  if (stop.asked_now()) return READ_STOPPED;
  DWORD got = 0;
  DWORD request = static_cast<DWORD>(size < LARGEST_REQUEST ? size : LARGEST_REQUEST);
  if (::ReadFile(handle_of(file), into, request, &got, nullptr)) return got;
  // A pipe whose writer has closed its end is at its end, not in error.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size) {
  DWORD written = 0;
  DWORD request = static_cast<DWORD>(size < LARGEST_REQUEST ? size : LARGEST_REQUEST);
  // A failed request may still have put some bytes out: those count, so that they are not sent
  // twice; the next request then meets the failure with nothing written.
  if (!::WriteFile(handle_of(file), data, request, &written, nullptr) && written == 0) return -1;
  return written;
}

// No signal interrupts a Windows write.
bool write_was_interrupted() {
  return false;
}

int last_os_error() {
  return static_cast<int>(::GetLastError());
}

// No write raises a signal here: nothing is held.
PipeSignalHold::PipeSignalHold() {
  (void)saved_mask;
  (void)held;
  (void)was_pending;
}
PipeSignalHold::~PipeSignalHold() {}

bool close_file(FileHandle file) {
  return ::CloseHandle(handle_of(file)) != 0;
}

void put_shown_name(const char* name, std::FILE* console) {
  const std::string_view text(name);
  std::size_t written = 0;  // the bytes of text on the console so far
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t sequence = at;
    if (next_shown_as_is(text, &at)) continue;
    std::fwrite(text.data() + written, 1, sequence - written, console);
    std::fputs("\xEF\xBF\xBD", console);  // U+FFFD
    written = at;
  }
  std::fwrite(text.data() + written, 1, text.size() - written, console);
}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  unsigned count = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  return count > 0 ? count : 1;
}

unsigned free_cores() {
  return usable_cores();  // Windows tells the load only over time, not at a glance
}

bool is_console(FileHandle file) {
  DWORD mode = 0;
  return ::GetFileType(handle_of(file)) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle_of(file), &mode) != 0;
}

// The start routine of every thread: the body and its context come in one small record, freed
// by the thread itself once it has read it.
struct ThreadStart {
  ThreadBody body;
  void* context;
};

unsigned __stdcall run_thread(void* start) {
  ThreadStart taken = *static_cast<ThreadStart*>(start);
  std::free(start);
  taken.body(taken.context);
  return 0;
}

bool start_system_thread(ThreadBody body, void* context, SystemThread* started) {
  // From the C library's heap, which says no by returning null (see heap_block.h).
  void* room = std::malloc(sizeof(ThreadStart));
  if (room == nullptr) return false;
  auto* start = ::new (room) ThreadStart{body, context};
  // The C library's own start, so that its per-thread state is set up; the size is a
  // reservation of address space, committed as the stack grows.
  std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(THREAD_STACK_SIZE), &run_thread, start,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    std::free(start);
    return false;
  }
  started->native = thread;
  started->running = true;
  return true;
}

void SystemThread::join() {
  if (!running) return;
  HANDLE thread = reinterpret_cast<HANDLE>(native);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  running = false;
}

// Carries what the program writes to its console stream, through a pipe, to a thread that shows
// each line with WriteConsoleW. The thread owns the pipe's read end; the stream its write end.
// A NUL byte, which no message holds, asks the thread to signal `shown` once everything before it
// is on the console: settle_console waits for that.
struct ConsoleForwarder {
  int read_end = -1;
  HANDLE console = INVALID_HANDLE_VALUE;
  HANDLE shown = nullptr;  // an auto-reset event
  std::FILE* stream = nullptr;
  SystemThread thread;

  static void run(void* forwarder) { static_cast<ConsoleForwarder*>(forwarder)->show_lines(); }

  void show_lines() {
    std::string pending;
    char chunk[4096];
    for (int got; (got = ::_read(read_end, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t mark; (mark = pending.find('\0')) != std::string::npos;) {
        show(pending.substr(0, mark));
        pending.erase(0, mark + 1);
        ::SetEvent(shown);
      }
      std::size_t end = pending.rfind('\n');
      if (end == std::string::npos) continue;
      show(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    }
    show(pending);
  }

  void show(const std::string& text) const {
    std::u16string units = utf16_from_wtf8(displayable_utf8(text));
    for (std::size_t done = 0; done < units.size();) {
      DWORD written = 0;
      DWORD request = static_cast<DWORD>(units.size() - done < 8192 ? units.size() - done : 8192);
      if (!::WriteConsoleW(console, units.data() + done, request, &written, nullptr) ||
          written == 0) {
        return;  // a console that cannot be written changes nothing of the run
      }
      done += written;
    }
  }
};

namespace {
// The forwarder of the program's console, for settle_console: one a process, set while its owner
// lives.
ConsoleForwarder* active_forwarder = nullptr;
}  // namespace

void settle_console(std::FILE* console) {
  std::fflush(console);
  ConsoleForwarder* forwarder = active_forwarder;
  if (forwarder == nullptr || forwarder->stream != console) return;
  std::fputc('\0', console);
  std::fflush(console);
  // Bounded, so that a console that cannot be written never holds the run up.
  ::WaitForSingleObject(forwarder->shown, 10000);
}

ProgramConsole::ProgramConsole() : out(stdout) {
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (console == INVALID_HANDLE_VALUE || console == nullptr ||
      !is_console(reinterpret_cast<FileHandle>(console))) {
    return;  // redirected: UTF-8 bytes, each line end CR LF by the C library's text mode
  }
  int ends[2];
  if (::_pipe(ends, 4096, _O_BINARY) != 0) return;
  std::FILE* stream = ::_fdopen(ends[1], "wb");
  auto* started = new (std::nothrow) ConsoleForwarder;
  bool running = false;
  HANDLE shown = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stream != nullptr && started != nullptr && shown != nullptr) {
    started->read_end = ends[0];
    started->console = console;
    started->shown = shown;
    started->stream = stream;
    running = start_system_thread(&ConsoleForwarder::run, started, &started->thread);
  }
  if (!running) {  // no thread: the messages go to standard output as they are
    if (shown != nullptr) ::CloseHandle(shown);
    delete started;
    if (stream != nullptr) {
      std::fclose(stream);
    } else {
      ::_close(ends[1]);
    }
    ::_close(ends[0]);
    return;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);  // each message reaches the console at once
  out = stream;
  forwarder = started;
  active_forwarder = started;
}

ProgramConsole::~ProgramConsole() {
  if (forwarder == nullptr) {
    std::fflush(out);
    return;
  }
  std::fclose(out);  // the thread sees the end of the pipe once the rest is shown
  forwarder->thread.join();
  ::_close(forwarder->read_end);
  ::CloseHandle(forwarder->shown);
  active_forwarder = nullptr;
  delete forwarder;
}

namespace {

// Opens NUL for each standard stream whose handle is missing or no longer valid (a parent may
// start the program without them), so that the C library's stream never writes through a handle
// value that a file opened later could take.
void open_standard_handles() {
  struct Standard {
    DWORD id;
    std::FILE* stream;
    const char* mode;
  };
  const Standard standard[] = {{STD_INPUT_HANDLE, stdin, "rb"},
                               {STD_OUTPUT_HANDLE, stdout, "w"},
                               {STD_ERROR_HANDLE, stderr, "w"}};
  for (const Standard& each : standard) {
    HANDLE handle = ::GetStdHandle(each.id);
    bool usable = handle != nullptr && handle != INVALID_HANDLE_VALUE;
    if (usable) {
      ::SetLastError(NO_ERROR);
      usable = ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
    }
    if (usable) continue;
    if (std::freopen("NUL", each.mode, each.stream) != nullptr) {
      ::SetStdHandle(each.id, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(each.stream))));
    }
  }
}

}  // namespace

bool owns_console_window() {
  DWORD processes[2];
  DWORD mode = 0;
  return ::GetConsoleProcessList(processes, 2) == 1 &&
         ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void wait_for_key() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  ::FlushConsoleInputBuffer(input);
  INPUT_RECORD event{};
  DWORD got = 0;
  while (::ReadConsoleInputW(input, &event, 1, &got) && got == 1) {
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown) return;
  }
}

ProgramArguments start_command_process(int argc, char** argv) {
  open_standard_handles();
  // The C library takes _IOLBF for full buffering: unbuffered, each message reaches a file or a
  // pipe as it is printed (every message is one write).
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // The narrow argv holds the names in the ANSI code page, where most letters beyond ASCII are
  // lost; the UTF-16 command line holds them all, and WTF-8 keeps every unit of it.
  static std::vector<std::string> texts;
  static std::vector<const char*> values;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argc, argv};
  for (int k = 0; k < count; ++k) {
    std::wstring argument(wide[k]);
    texts.push_back(wtf8_from_utf16(std::u16string(argument.begin(), argument.end())));
  }
  ::LocalFree(wide);
  for (const std::string& text : texts) values.push_back(text.c_str());
  values.push_back(nullptr);
  return {count, values.data()};
}

// Not measured on Windows' file systems: nothing is reserved there.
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

bool seek_input_file(FileHandle file, std::uint64_t offset) {
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK) {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (distance.QuadPart < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ::SetFilePointerEx(handle_of(file), distance, nullptr, FILE_BEGIN) != 0;
}

}  // namespace wfconv
