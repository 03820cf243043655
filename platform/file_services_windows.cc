// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <cstring>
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

FileHandle open_output_file(const char* name) {
  std::wstring wide = wide_name(name);
  if (wide.empty()) return NO_FILE;
  // OPEN_ALWAYS rather than CREATE_ALWAYS: nothing is emptied before the caller has compared the
  // open file with the input. An existing read-only file refuses the write access, as before; a
  // hidden one opens and keeps its attributes (CREATE_ALWAYS would refuse it).
  return file_of(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handle_of(file));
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
  // A failed request may still have put some bytes out: those count, so that they are not sent
  // twice; the next request then meets the failure with nothing written.
  if (!::WriteFile(handle_of(file), data, request, &written, nullptr) && written == 0) return -1;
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
