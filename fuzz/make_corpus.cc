// make_corpus: writes the seed corpora of the fuzz targets into FOLDER/conversion,
// FOLDER/header and FOLDER/number_text, from the project's own record builder.
//
//   make_corpus FOLDER

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/record_builder.h"

namespace {

// Binary mode keeps the bytes as given, where a text stream on Windows would put a CR before each
// LF. An existing file of the same name is replaced.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Raw bytes in this machine's order with no count in front; fuzz_number_text copies them back into
// doubles and takes the count from the size.
std::string doubles(const std::vector<double>& values) {
  std::string bytes(values.size() * sizeof(double), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  std::filesystem::path root = argv[1];
  // An ofstream creates no folders, so these must exist before the first write; ones already there
  // are accepted.
  for (const char* target : {"conversion", "header", "number_text"}) {
    std::filesystem::create_directories(root / target);
  }

  using wfconv::RecordValues;
  // One count feeds both header and samples, so the two agree; seeds meant to disagree call
  // make_record directly.
  auto record = [](long count, bool envelope, double pt_off, double xincr) {
    RecordValues values;
    values.nr_pt = count;
    values.envelope = envelope;
    values.pt_off = pt_off;
    values.xincr = xincr;
    std::string samples =
        envelope ? wfconv::envelope_samples(count) : wfconv::sine_burst_samples(count);
    return wfconv::make_record(wfconv::make_header_text(values), samples);
  };
  // NR_PT is left out so that each seed can append its own.
  const std::string plain = "XINCR 2.0E-6;PT_OFF 250;YMULT 0.04;YOFF 14;YZERO 0;";
  // Names become file names, so they must differ. In zero_length_digits, 59 bytes of text and 460
  // spaces put "#0" at offset 519, past the 512-byte header block; "short" stays below that
  // block's size.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"single", record(40, false, 20, 2.0e-6)},
      {"envelope_odd", record(41, true, 20, 1.5e-5)},
      {"halfway", record(60, false, 30, 1.5e-5)},
      {"negative_count", wfconv::make_record(plain + "NR_PT -3;", "abc")},
      {"count_beyond_file", wfconv::make_record(plain + "NR_PT 2000000000;", "abcdef")},
      {"mark_in_header", wfconv::make_record("TITLE #2;" + plain + "NR_PT 5;", "abcde")},
      {"zero_length_digits", plain + "NR_PT 3;" + std::string(460, ' ') + "#0xyz"},
      {"no_mark", plain + "NR_PT 3;" + std::string(480, ' ')},
      {"missing_keyword", wfconv::make_record("XINCR 1;PT_OFF 1;YMULT 1;YOFF 1;NR_PT 3;", "abc")},
      {"glued_values",
       wfconv::make_record("XINCR2.0E-6PT_OFF+250YMULT.04YOFF14D0YZERO-0NR_PT7.9", "abcdefgh")},
      {"short", std::string(300, ' ')},
  };
  for (const auto& [name, bytes] : records) write(root / "conversion" / (name + ".dat"), bytes);

  // The explicit length in nul_inside keeps the bytes after the NUL. In at_the_bound, 505 spaces
  // and "NR_PT " fill the 511 text bytes, so the digits fall outside.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"plain", plain + "NR_PT 500;"},
      {"envelope", "MODE Envelope;" + plain + "NR_PT 501;"},
      {"syntax", "XINCR \t1.5D-3 PT_OFF=3 YMULT -.5e+2 YOFF 1e400 YZERO 1e-400 NR_PT 1e12"},
      {"nul_inside", std::string("XINCR 1;PT_OFF 1;\0YMULT 1;YOFF 1;YZERO 1;NR_PT 1;", 48)},
      {"at_the_bound", std::string(505, ' ') + "NR_PT 12345"},
  };
  for (const auto& [name, bytes] : headers) write(root / "header" / (name + ".txt"), bytes);

  // The target also uses the first two values as XINCR and PT_OFF: in "positions", (0 - 250) *
  // 2.0e-6 gives the third, -0.0005.
  const std::vector<std::pair<std::string, std::vector<double>>> numbers = {
      {"positions", {2.0e-6, 250, -0.0005, 0.000498}},
      {"ties", {1.5e-5, 70000, 123456.5, -123456.5, 999999.5, 0.0001234565}},
      {"decades", {1e-5, 0.0001, 999999.7, 1e300, 4.9406564584124654e-324, 1.7976931348623157e308}},
      {"zero_and_non_finite", {0.0, -0.0, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0}},
  };
  for (const auto& [name, values] : numbers)
    write(root / "number_text" / (name + ".bin"), doubles(values));
  return 0;
}
