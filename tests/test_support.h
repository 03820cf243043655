// Helpers shared by the tests: scratch folders, whole-file reads and writes, console capture.

#ifndef WFCONV_TESTS_TEST_SUPPORT_H_
#define WFCONV_TESTS_TEST_SUPPORT_H_

#include <cstdio>
#include <functional>
#include <string>

namespace wfconv::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Returns the path of name inside the folder.
  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string folder;
};

// Writes bytes to path, replacing it. Returns false on any failure.
bool write_file(const std::string& path, const std::string& bytes);

// Returns the bytes of path; *exists (when given) tells whether it could be opened.
std::string read_file(const std::string& path, bool* exists = nullptr);

bool file_exists(const std::string& path);

// Calls print with a console stream and returns everything printed on it.
std::string capture_console(const std::function<void(std::FILE*)>& print);

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_TEST_SUPPORT_H_
