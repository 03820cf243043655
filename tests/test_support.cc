/*
 * Gives tests their surroundings: temporary folders, whole-file access, a sink that fails on
 * demand, and child processes with captured streams. Paths pass through one UTF-8 conversion
 * before reaching the filesystem library, and bytes read back from files and child streams are
 * measured against one limit that aborts the test process. A child is run with one thread feeding
 * its input and another reading its errors while the caller reads its output; its status is
 * collected only after all three are done. The Windows and POSIX branches follow the same
 * sequence.
 */
#include "tests/test_support.h"

#include "platform/windows_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace wfconv::testing {
namespace {

// Going through u8path matters on Windows, where a path built from a plain std::string is read in
// the active code page and not as UTF-8.
std::filesystem::path native_path(const std::string& path) {
  return std::filesystem::u8path(path);
}

#ifdef _WIN32

// Quotes one argument so that the command-line parser of the started program gives it back.
std::wstring quoted_argument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    // Backslashes are held back until the next character is known, because they need doubling only
    // before a quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each held backslash is doubled and one more escapes the quote: one backslash
    // and a quote become three backslashes and a quote. Before other characters they stay as they
    // are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes would otherwise escape the closing quote, so an argument ending in one
  // backslash gets two.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string drain(HANDLE pipe, HANDLE process) {
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  // The loop ends when every write end of the pipe is closed, which is why the parent must give up
  // its own copies before draining.
  while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
    // The child is ended before the size check, because that check aborts this process and nothing
    // after it would stop the child.
    if (bytes.size() > CAPTURE_LIMIT) ::TerminateProcess(process, 125);
    check_capture_size(bytes.size(), "a program's output");
  }
  ::CloseHandle(pipe);
  return bytes;
}

#else

std::string drain(int descriptor, pid_t child) {
  std::string bytes;
  char chunk[65536];
  for (ssize_t got; (got = ::read(descriptor, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
    // The kill has to precede the check, which aborts this process and would leave the child
    // unstopped.
    if (bytes.size() > CAPTURE_LIMIT) ::kill(child, SIGKILL);
    check_capture_size(bytes.size(), "a program's output");
  }
  ::close(descriptor);
  return bytes;
}

#endif

}  // namespace

void check_capture_size(std::size_t size, const char* what) {
  if (size <= CAPTURE_LIMIT) return;
  std::fprintf(stderr, "test stopped: %s passed %zu bytes, more than any test needs\n", what,
               CAPTURE_LIMIT);
  // Aborts instead of throwing, so it ends the process from the reader threads as well as from the
  // test's own.
  std::abort();
}

ScratchFolder::ScratchFolder(const std::string& under) {
  // The counter is shared by all folders of the process, so two made at once, even on different
  // threads, differ in name whatever the random part is.
  static std::atomic<unsigned> made{0};
  std::random_device entropy;
  std::filesystem::path base =
      under.empty() ? std::filesystem::temp_directory_path() : native_path(under);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("wfconv-test-" + std::to_string(entropy()) + "-" + std::to_string(made++));
    std::error_code error;
    // Creation returns false when the name is already taken, so an existing folder is never
    // adopted; another name is tried, up to 100 times.
    if (std::filesystem::create_directory(candidate, error)) {
      folder = candidate.generic_u8string();
      return;
    }
  }
  std::abort();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(native_path(folder), ignored);
}

#ifndef _WIN32

std::string folder_any_user_reaches() {
  for (const char* candidate : {"/tmp", "/var/tmp", "/"}) {
    std::error_code error;
    // Links are resolved first, so that the walk up through parent_path checks the folders really
    // passed through.
    const std::filesystem::path place = std::filesystem::canonical(candidate, error);
    if (error) continue;
    bool reached = true;
    for (std::filesystem::path step = place;; step = step.parent_path()) {
      struct stat status {};
      // Search permission for others is required on each folder up to and including the root; one
      // closed folder rules the candidate out.
      if (::stat(step.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
          (status.st_mode & S_IXOTH) == 0) {
        reached = false;
        break;
      }
      if (step == step.root_path()) break;
    }
    struct statvfs mount {};
    if (!reached || ::statvfs(place.c_str(), &mount) != 0 ||
        (mount.f_flag & (ST_RDONLY | ST_NOEXEC)) != 0) {
      continue;
    }
    return place.string();
  }
  return std::string();
}

#endif

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(native_path(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a late write error shows in the state tested next.
  // A failed open also leaves the stream failed.
  file.close();
  return !file.fail();
}

std::string read_file(const std::string& path, bool* exists) {
  std::ifstream file(native_path(path), std::ios::binary);
  if (exists != nullptr) *exists = file.is_open();
  std::string bytes;
  char chunk[65536];
  // The last read usually comes up short and fails, yet still delivers bytes; gcount keeps that
  // partial chunk. A file that did not open yields an empty string.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    check_capture_size(bytes.size(), path.c_str());
  }
  return bytes;
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(native_path(path), ignored);
}

std::string capture_console(const std::function<void(std::FILE*)>& print) {
#ifdef _WIN32
  // No memory streams here: a scratch file, in binary, so that the bytes come back unchanged.
  ScratchFolder scratch;
  std::string path = scratch.path("console");
  std::FILE* console = std::fopen(path.c_str(), "w+b");
  if (console == nullptr) std::abort();
  print(console);
  std::fclose(console);
  return read_file(path);
#else
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* console = ::open_memstream(&data, &size);
  if (console == nullptr) std::abort();
  print(console);
  // The stream must be closed before data and size are used: closing flushes it and sets both. The
  // buffer then belongs to the caller, hence the free.
  std::fclose(console);
  std::string text(data, size);
  std::free(data);
  return text;
#endif
}

namespace {

// Decides one call's result from the fault fields. Failure is tested first, so it wins over an
// interruption or an empty write set for the same call.
std::ptrdiff_t write_with_faults(void* context, FileHandle file, const void* data,
                                 std::size_t size) {
  FaultSink& faults = *static_cast<FaultSink*>(context);
  // The current request is logged only at the end, so the log holds the earlier calls and this one
  // is numbered one higher.
  const int call = faults.calls() + 1;
  std::ptrdiff_t result = -1;
  if (call == faults.fail_at || (faults.fail_from > 0 && call >= faults.fail_from) ||
      (faults.writes_nothing && call > 1000)) {
    errno = ENOSPC;
  } else if (call == faults.interrupted_at) {
    errno = EINTR;
  } else if (faults.writes_nothing) {
    result = 0;
  } else {
    std::size_t allowed = size;
    if (call == faults.short_at && allowed > faults.short_size) allowed = faults.short_size;
    // Both bounds may apply and the smaller wins: a request of 100 with short_size 30 and at_most
    // 10 writes 10.
    if (faults.at_most > 0 && allowed > faults.at_most) allowed = faults.at_most;
    result = write_to_file(file, data, allowed);
  }
  // A failed_request of 0 marks that no failure has been noted yet, so later failures leave the
  // first one's figures alone.
  if (result < 0 && errno == ENOSPC && faults.failed_request == 0) {
    faults.written_before_failure = faults.written;
    faults.failed_request = size;
  }
  if (result > 0) faults.written += static_cast<std::size_t>(result);
  faults.requests.push_back({size, result, std::this_thread::get_id()});
  return result;
}

bool close_with_faults(void* context, FileHandle file) {
  // The real close comes first, so the file is released even when an error is to be reported.
  return close_file(file) && !static_cast<FaultSink*>(context)->close_fails;
}

}  // namespace

std::vector<std::size_t> FaultSink::sizes() const {
  std::vector<std::size_t> all;
  for (const Request& request : requests) all.push_back(request.size);
  return all;
}

// The sink keeps a bare pointer to this object, which must therefore stay in place and outlive
// every use of the sink.
OutputSink FaultSink::sink() {
  OutputSink faulty;
  faulty.write = &write_with_faults;
  faulty.close = &close_with_faults;
  faulty.context = this;
  return faulty;
}

std::string console_lines(const std::string& text) {
  if (!ON_WINDOWS) return text;
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

#ifdef _WIN32

// The UTF-16 units of a WTF-8 argument, lone surrogates included.
std::wstring wide_argument(const std::string& argument) {
  std::u16string units = utf16_from_wtf8(argument);
  return std::wstring(units.begin(), units.end());
}

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& stdin_bytes, unsigned closed_streams) {
  std::wstring command_line = quoted_argument(wide_argument(program));
  for (const std::string& argument : arguments)
    command_line += L" " + quoted_argument(wide_argument(argument));

  // Makes the pipe handles inheritable, as the child needs for its three ends; the parent's ends
  // are taken out again below.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&in_read, &in_write, &inherited, 0) ||
      !::CreatePipe(&out_read, &out_write, &inherited, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherited, 0)) {
    std::abort();
  }
  // The parent's ends stay with the parent.
  for (HANDLE own : {in_write, out_read, err_read})
    ::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = (closed_streams & STANDARD_INPUT) != 0 ? nullptr : in_read;
  startup.hStdOutput = (closed_streams & STANDARD_OUTPUT) != 0 ? nullptr : out_write;
  startup.hStdError = (closed_streams & STANDARD_ERROR) != 0 ? nullptr : err_write;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::abort();
  }
  // While the parent held these write ends open, the drains below would never see the end of the
  // output.
  for (HANDLE child_end : {in_read, out_write, err_write}) ::CloseHandle(child_end);
  // Input is fed from its own thread: a child that fills its output pipe before reading all its
  // input would otherwise block, with this process blocked on the write. A failed write just ends
  // the feeding.
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < stdin_bytes.size()) {
      DWORD put = 0;
      if (!::WriteFile(in_write, stdin_bytes.data() + done,
                       static_cast<DWORD>(stdin_bytes.size() - done), &put, nullptr) ||
          put == 0) {
        break;
      }
      done += put;
    }
    ::CloseHandle(in_write);
  });
  ProgramOutcome run;
  // The two output streams are drained at the same time, since a child stuck on a full error pipe
  // would never finish its output.
  std::thread error_reader([&] { run.err = drain(err_read, process.hProcess); });
  run.out = drain(out_read, process.hProcess);
  error_reader.join();
  feeder.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  run.status = static_cast<int>(code);
  return run;
}

#else

ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& stdin_bytes, unsigned closed_streams) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  pid_t child = ::fork();
  // In the child, the pipe ends become descriptors 0 to 2 before the originals are closed. If the
  // program cannot be started, the child exits with 127, which the caller sees as its status.
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The copy of in[1] must go too, or the child would hold its own input open and never read its
    // end.
    for (int descriptor : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(descriptor);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      // Bit n stands for descriptor n, so STANDARD_ERROR, 4, closes descriptor 2. This comes after
      // the dup2 calls, which would reopen it.
      if ((closed_streams & (1u << descriptor)) != 0) ::close(descriptor);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < stdin_bytes.size()) {
      ssize_t put = ::write(in[1], stdin_bytes.data() + done, stdin_bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(in[1]);
  });
  ProgramOutcome run;
  std::thread error_reader([&] { run.err = drain(err[0], child); });
  run.out = drain(out[0], child);
  error_reader.join();
  feeder.join();
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  // A child ended by a signal has no exit status and is reported as -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

#endif

}  // namespace wfconv::testing
