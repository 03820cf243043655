// Helpers shared by the tests: scratch folders, whole-file reads and writes, console capture, and
// starting a program with its console captured. Names are UTF-8 on every platform.

#ifndef WFCONV_TESTS_TEST_SUPPORT_H_
#define WFCONV_TESTS_TEST_SUPPORT_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace wfconv::testing {

// The program's console texts, spelled once for every test: a change of wording is made here.
namespace text {
inline const std::string BANNER =
    "\nwfconv - QVS Util XKW file to CSV file converter. Rev 0.001\n"
    "Writes the samples of a waveform record as CSV rows, raw or in volts.\n"
    "\n";
inline const std::string ARGUMENT_LIST =
    "*** Error - invalid argument list:\n"
    "   wfcnv [-u] infile outfile\n";
inline const std::string ALLOCATION = "*** Error - unable to allocate memory?\n";
inline const std::string HEADER_READ = "*** Error - Unable to read header from input file.\n";
inline const std::string NOT_XKW = "*** Error - this is not a QVS Utility XKW file!\n";
inline const std::string INPUT_READ = "*** Error - reading the input file.\n";
inline const std::string READ_DATA = "*** Error - read data points.\n";
inline const std::string WRITE_OUTPUT = "*** Error - writing output file.\n";
inline const std::string LONG_RUN = "\n--- This will take a little while.---\n";
inline const std::string ERROR_START = "*** Error - ";
inline std::string open_input_error(const std::string& name) {
  return "*** Error - Unable to open file for input. file: \"" + name + "\".\n";
}
inline std::string output_name_error(const std::string& name) {
  return "*** Error - Invalid file name for output file \"" + name + "\".\n";
}
}  // namespace text

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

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

// The most bytes a test takes in from a file it reads back or a program's stream: a faulty build
// that writes without end fails the test at once instead of filling the machine's memory.
constexpr std::size_t CAPTURE_LIMIT = 64 * 1024 * 1024;

// Ends the test process with a message when size passes CAPTURE_LIMIT.
void check_capture_size(std::size_t size, const char* what);

// Writes bytes to path, replacing it. Returns false on any failure.
bool write_file(const std::string& path, const std::string& bytes);

// Returns the bytes of path; *exists (when given) tells whether it could be opened. A file larger
// than CAPTURE_LIMIT ends the test process.
std::string read_file(const std::string& path, bool* exists = nullptr);

bool file_exists(const std::string& path);

// Calls print with a console stream and returns everything printed on it, byte for byte.
std::string capture_console(const std::function<void(std::FILE*)>& print);

// Returns text as a console stream of this platform shows it: each line end CR LF on Windows.
std::string console_lines(const std::string& text);

// A CSV write seam, for an output sink whose context is a WriteFaults: call number fail_at
// (counted in calls, from 1) fails as a full disk does; every other call writes through. It notes
// the bytes written before the failed call and the size of that request, which the close sends
// once more: the file then ends exactly there.
struct WriteFaults {
  int fail_at = 0;
  int calls = 0;
  std::size_t written = 0;
  std::size_t failed_request = 0;
  std::size_t written_before_failure = 0;
};
std::ptrdiff_t write_failing_at_call(void* faults, FileHandle file, const void* data,
                                     std::size_t size);

// One write request of the first `most` bytes at most, as a system's short write gives.
std::ptrdiff_t write_at_most(FileHandle file, const void* data, std::size_t size, std::size_t most);

// How a started program ended: its exit status (-1 when it did not exit) and its two streams.
struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts program (a path, or a name looked up in PATH) with arguments (WTF-8 on Windows, so
// that a test can pass any UTF-16 name), feeds stdin_bytes to its
// standard input through a pipe, and waits for it to end. A stream that passes CAPTURE_LIMIT
// ends the program and the test process.
// closed_streams names standard streams that the program starts without (STANDARD_INPUT and so
// on, or'ed), as a parent that closed them would start it; their text is then empty.
constexpr unsigned STANDARD_INPUT = 1, STANDARD_OUTPUT = 2, STANDARD_ERROR = 4;
ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& stdin_bytes = "", unsigned closed_streams = 0);

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_TEST_SUPPORT_H_
