// The whole conversion over arbitrary input bytes, raw and scaled, checking what a caller relies
// on: the status is 1 exactly when no error message was printed; a success writes exactly the
// rows that the count asks for; every row has its layout's fields and ends with CR LF; the raw
// index counts up by the layout's step; nothing goes to the CSV beyond what the count allows;
// rows formatted in blocks on several threads are the same text as on one.

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/run_sequence.h"
#include "csv/sample_rows.h"
#include "tests/test_support.h"
#include "waveform/waveform_header.h"

namespace {

using wfconv::testing::capture_console;

// How every run's console begins, and every error message.
constexpr const char* BANNER_START = "\nwfconv - ";
constexpr const char* ERROR_START = "*** Error - ";

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The rows the header asks for, or -1 when the input has no acceptable header.
long expected_rows(const std::uint8_t* data, std::size_t size, bool* envelope) {
  if (size < wfconv::HEADER_BLOCK_SIZE) return -1;
  unsigned char block[wfconv::HEADER_BLOCK_SIZE];
  std::memcpy(block, data, sizeof block);
  block[wfconv::HEADER_TEXT_LIMIT] = 0;
  wfconv::WaveformHeader header;
  if (!wfconv::parse_header_text(wfconv::header_text(block), &header)) return -1;
  *envelope = header.envelope;
  if (header.nr_pt <= 0) return 0;
  return header.envelope ? (static_cast<long>(header.nr_pt) + 1) / 2 : header.nr_pt;
}

#ifdef _WIN32

std::string read_whole(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// No memory files here: scratch files in the temporary folder, rewritten for every input.
struct ScratchFiles {
  std::string folder = (std::filesystem::temp_directory_path() / "wfconv-fuzz").u8string();
  std::string input_name = folder + "/in.dat";
  std::string output_name = folder + "/out.csv";

  void fill_input(const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    std::ofstream out(std::filesystem::u8path(input_name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(out), "scratch input written");
  }
  std::string output() const { return read_whole(output_name); }
};

#else

// Memory files named through /proc, so that fuzzing touches no disk.
struct ScratchFiles {
  int input = ::memfd_create("wfconv-fuzz-input", 0);
  int output_file = ::memfd_create("wfconv-fuzz-output", 0);
  std::string input_name = "/proc/self/fd/" + std::to_string(input);
  std::string output_name = "/proc/self/fd/" + std::to_string(output_file);

  void fill_input(const std::uint8_t* data, std::size_t size) {
    require(input >= 0 && output_file >= 0, "scratch files");
    require(::ftruncate(input, 0) == 0, "scratch input emptied");
    require(::pwrite(input, data, size, 0) == static_cast<ssize_t>(size), "scratch input written");
  }
  std::string output() const {
    std::string bytes;
    char chunk[65536];
    off_t at = 0;
    for (ssize_t got; (got = ::pread(output_file, chunk, sizeof chunk, at)) > 0; at += got) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
};

#endif

void check_rows(const std::string& csv, bool unscaled, bool envelope, long rows_allowed,
                bool complete) {
  std::size_t fields = envelope ? 3 : 2;
  long rows = 0;
  std::size_t start = 0;
  while (start < csv.size()) {
    std::size_t end = csv.find("\r\n", start);
    require(end != std::string::npos, "every row ends with CR LF");
    std::string row = csv.substr(start, end - start);
    require(count_of(row, ",") + 1 == fields, "every row has the layout's fields");
    require(row.find('\n') == std::string::npos && row.find('\r') == std::string::npos,
            "no line ends inside a row");
    if (unscaled) {
      long index = envelope ? rows * 2 : rows;
      require(row.compare(0, row.find(','), std::to_string(index)) == 0, "the index counts up");
    }
    ++rows;
    start = end + 2;
  }
  require(rows <= rows_allowed, "no more rows than the count allows");
  if (complete) require(rows == rows_allowed, "a success writes every row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFiles files;
  files.fill_input(data, size);
  const std::string& input_name = files.input_name;
  const std::string& output_name = files.output_name;

  bool envelope = false;
  long rows_allowed = expected_rows(data, size, &envelope);
  for (bool unscaled : {false, true}) {
    const char* argv[] = {"wfconv", "-u", input_name.c_str(), output_name.c_str()};
    int status = -1;
    std::string console = capture_console([&](std::FILE* out) {
      status = unscaled ? wfconv::run_wfconv(4, argv, out) : wfconv::run_wfconv(3, argv + 1, out);
    });
    // argv + 1 makes "-u" the program name; the names follow it as usual.
    require(console.compare(0, std::strlen(BANNER_START), BANNER_START) == 0,
            "the banner comes first");
    std::size_t errors = count_of(console, ERROR_START);
    require(errors <= 1, "at most one error message");
    require((status == 1) == (errors == 0), "status 1 exactly when no error was printed");
    std::string csv = files.output();
    if (rows_allowed < 0) {
      require(status == 0 && csv.empty(), "no header, no rows");
      continue;
    }
    check_rows(csv, unscaled, envelope, rows_allowed, status == 1);

    // Differential: three pool threads with small buffers, so that even a short record is cut
    // into many blocks, give the same console, status and CSV.
    wfconv::RunSeams blocks;
    blocks.rows.threads = 3;
    blocks.rows.buffer_size = 256;
    int block_status = -1;
    std::string block_console = capture_console([&](std::FILE* out) {
      block_status = unscaled ? wfconv::run_wfconv(4, argv, out, blocks)
                              : wfconv::run_wfconv(3, argv + 1, out, blocks);
    });
    require(block_status == status, "several threads end with the same status");
    require(block_console == console, "several threads print the same console text");
    require(files.output() == csv, "several threads write the same CSV");
  }
  return 0;
}
