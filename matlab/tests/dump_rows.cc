// dump_rows RECORD PREFIX: the rows of RECORD as libwfconv reads them in one call, for the Octave
// tests to compare the MEX file's arrays with bit for bit: PREFIX.samples (int8, step a row),
// PREFIX.time (a double a row) and PREFIX.volts (step doubles a row, interleaved), each in this
// machine's byte order. Exits with 0 when the record was read whole, else 1 with the message.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wfconv.h"

namespace {

// Writes `bytes` bytes at `data` to the file named `name`; false when that fails.
bool write_file(const std::string& name, const void* data, std::size_t bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dump_rows RECORD PREFIX\n");
    return 1;
  }
  static wfconv_outcome outcome;
  wfconv_header header{};
  wfconv_reader* reader = nullptr;
  if (wfconv_open(argv[1], nullptr, &header, &reader, &outcome) != WFCONV_CONVERTED) {
    std::fprintf(stderr, "%s\n", outcome.message);
    return 1;
  }
  const auto step = static_cast<std::size_t>(header.step);
  const auto rows = static_cast<std::size_t>(header.rows);
  std::vector<std::int8_t> samples(rows * step);
  std::vector<double> time(rows);
  std::vector<double> volts(rows * step);
  // No rows, no arrays to read them into (the library takes no null for the samples).
  const int kind = rows == 0 ? WFCONV_CONVERTED
                             : wfconv_read_rows(reader, 0, header.rows, samples.data(), time.data(),
                                                volts.data(), nullptr, &outcome);
  wfconv_close(reader);
  if (kind != WFCONV_CONVERTED) {
    std::fprintf(stderr, "%s\n", outcome.message);
    return 1;
  }
  const std::string prefix = argv[2];
  const bool written = write_file(prefix + ".samples", samples.data(), samples.size()) &&
                       write_file(prefix + ".time", time.data(), time.size() * sizeof(double)) &&
                       write_file(prefix + ".volts", volts.data(), volts.size() * sizeof(double));
  return written ? 0 : 1;
}
