// Helpers shared by the tests: scratch folders, whole-file reads and writes, console capture, and
// starting a program with its console captured. Names are UTF-8 on every platform.

#ifndef WFCONV_TESTS_TEST_SUPPORT_H_
#define WFCONV_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "csv/output_file.h"
#include "platform/file_services.h"
#include "waveform/waveform_header.h"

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

// The example header every suite uses: its text with the count given, and the values it makes.
inline std::string example_header_text(long nr_pt) {
  return "XINCR 2.0E-6;PT_OFF 250;YMULT 0.04;YOFF 14;YZERO 0;NR_PT " + std::to_string(nr_pt) + ";";
}
inline WaveformHeader example_header(std::int32_t nr_pt, bool envelope) {
  WaveformHeader header;
  header.xincr = 2.0e-6;
  header.pt_off = 250;
  header.ymult = 0.04;
  header.yoff = 14;
  header.yzero = 0;
  header.nr_pt = nr_pt;
  header.envelope = envelope;
  return header;
}

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

// A fresh folder under the system's temporary folder (or under base, when one is given), removed
// with everything in it at the end.
struct ScratchFolder {
  ScratchFolder() : ScratchFolder(std::string()) {}
  explicit ScratchFolder(const std::string& base);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Returns the path of name inside the folder.
  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string folder;
};

#ifndef _WIN32
// The first of /tmp, /var/tmp and / that any user may reach and run programs from: every folder
// from the root down to it (links followed) may be searched by others, and its file system is
// neither read-only nor mounted noexec. "" when none is. What a test runs as another user must lie
// in such a place: the system's temporary folder (TMPDIR) and the build tree may sit below a
// folder only their owner may enter.
std::string folder_any_user_reaches();
#endif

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

// The tests' one CSV sink that injects faults: calls are numbered from 1, and each does what the
// fields say (a call no field names writes through); every request is logged with its size, its
// result and the thread that made it, so that a test learns the blocks from the run itself.
// sink() gives the seam, whose context is this FaultSink. The pool's commits make the calls one
// at a time, so no lock is needed.
struct FaultSink {
  int fail_at = 0;         // this call fails as a full disk does
  int fail_from = 0;       // this call and every later one fail so
  int interrupted_at = 0;  // this call is cut short by a signal before writing anything
  int short_at = 0;        // this call writes short_size bytes at most
  std::size_t short_size = 0;
  std::size_t at_most = 0;      // every call writes this many bytes at most (0: no bound)
  bool writes_nothing = false;  // every call writes nothing (after 1000, it fails instead, so
                                // that a caller asking again and again fails rather than hangs)
  bool close_fails = false;     // the close reports an error (the file is closed)

  struct Request {
    std::size_t size;
    std::ptrdiff_t result;
    std::thread::id thread;
    bool operator==(const Request& other) const {
      return size == other.size && result == other.result;  // by whichever thread
    }
  };
  std::vector<Request> requests;
  std::size_t written = 0;                 // bytes that went out
  std::size_t written_before_failure = 0;  // at the first failed call, and its request's size
  std::size_t failed_request = 0;

  int calls() const { return static_cast<int>(requests.size()); }
  std::vector<std::size_t> sizes() const;  // of every request, in order
  OutputSink sink();
};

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
