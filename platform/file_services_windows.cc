// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace wfconv {
namespace {

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(handle);
}

// The UTF-16 form of a UTF-8 name; empty when name is empty or not UTF-8, which opens nothing.
std::wstring wide_name(const char* name) {
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

std::string utf8_text(const wchar_t* wide) {
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t LARGEST_REQUEST = 1u << 30;  // a DWORD count, and well within it

UINT console_code_page_at_start = 0;

void restore_console_code_page() {
  ::SetConsoleOutputCP(console_code_page_at_start);
}

// A Windows console shows the bytes it is given in its own code page; the messages quote the
// names in UTF-8, so the console is switched to UTF-8 for the run and back at exit.
void show_utf8_on_console() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_CHAR ||
      !::GetConsoleMode(out, &mode)) {
    return;
  }
  console_code_page_at_start = ::GetConsoleOutputCP();
  if (console_code_page_at_start == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit(&restore_console_code_page);
}

}  // namespace

FileHandle open_input_file(const char* name) {
  std::wstring wide = wide_name(name);
  if (wide.empty()) return NO_FILE;
  return file_of(::CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool names_open_file(const char* name, FileHandle open_file) {
  std::wstring wide = wide_name(name);
  if (wide.empty()) return false;
  // Asks for no access at all: only the file's identity is wanted, and folders open too.
  HANDLE named = ::CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION open_information{};
  BY_HANDLE_FILE_INFORMATION named_information{};
  bool same = ::GetFileInformationByHandle(handle_of(open_file), &open_information) &&
              ::GetFileInformationByHandle(named, &named_information) &&
              open_information.dwVolumeSerialNumber == named_information.dwVolumeSerialNumber &&
              open_information.nFileIndexHigh == named_information.nFileIndexHigh &&
              open_information.nFileIndexLow == named_information.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

FileHandle create_output_file(const char* name) {
  std::wstring wide = wide_name(name);
  if (wide.empty()) return NO_FILE;
  return file_of(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size) {
  DWORD got = 0;
  DWORD request = static_cast<DWORD>(size < LARGEST_REQUEST ? size : LARGEST_REQUEST);
  if (::ReadFile(handle_of(file), into, request, &got, nullptr)) return got;
  // A pipe whose writer has closed its end is at its end, not in error.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size) {
  DWORD written = 0;
  DWORD request = static_cast<DWORD>(size < LARGEST_REQUEST ? size : LARGEST_REQUEST);
  if (!::WriteFile(handle_of(file), data, request, &written, nullptr)) return -1;
  return written;
}

// No signal interrupts a Windows write.
bool write_was_interrupted() {
  return false;
}

bool close_file(FileHandle file) {
  return ::CloseHandle(handle_of(file)) != 0;
}

ProgramArguments program_arguments(int argc, char** argv) {
  show_utf8_on_console();
  // The narrow argv holds the names in the ANSI code page, where most letters beyond ASCII are
  // lost; the UTF-16 command line holds them all.
  static std::vector<std::string> texts;
  static std::vector<const char*> values;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argc, argv};
  for (int k = 0; k < count; ++k) texts.push_back(utf8_text(wide[k]));
  ::LocalFree(wide);
  for (const std::string& text : texts) values.push_back(text.c_str());
  values.push_back(nullptr);
  return {count, values.data()};
}

}  // namespace wfconv
