// stdio_baseline: the plain way to convert a waveform record, kept to measure wfconv against and
// to cross-check its CSV: one read request per byte, fprintf per row, numbers through snprintf.
//
//   stdio_baseline [-u] infile outfile
//
// Reads only well-formed records (the header values are taken with strtod). Exits with 1 after a
// complete conversion, 0 otherwise, like wfconv.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool read_byte(int descriptor, unsigned char* byte) {
  return ::read(descriptor, byte, 1) == 1;
}

// The first occurrence of the keyword counts, and strtod reads the number straight after it. The
// flag is cleared when the keyword is missing and never set to true here, so one flag can gather
// the result of several calls.
double keyword_value(const char* text, const char* keyword, bool* found) {
  const char* at = std::strstr(text, keyword);
  if (at == nullptr) {
    *found = false;
    return 0;
  }
  std::string number(at + std::strlen(keyword));
  for (char& c : number) {
    // strtod does not accept D as an exponent letter, so 1.5D-3 becomes 1.5e-3.
    if (c == 'D' || c == 'd') c = 'e';
  }
  return std::strtod(number.c_str(), nullptr);
}

// "%g" with six digits taken from the 16 of "%.15e", rounded half up, and a 3-digit exponent.
std::string real_text(double value) {
  if (value == 0) return "0";
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.15e", std::fabs(value));
  std::string mantissa = std::string(1, digits[0]) + std::string(digits + 2, 15);
  int exponent = std::atoi(std::strchr(digits, 'e') + 1);
  long six = std::atol(mantissa.substr(0, 6).c_str());
  // For 1234567 the first six digits are 123456 and the seventh is 7, so six becomes 123457.
  if (mantissa[6] >= '5') ++six;
  // A carry out of six digits raises the exponent: 999999.5 gives 1000000, kept as 100000 with
  // exponent 6, and prints as 1e+006.
  if (six == 1000000) {
    six = 100000;
    ++exponent;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%ld", six);
  std::string kept = text;
  std::string out = value < 0 ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    std::string fraction = kept.substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += kept.substr(0, 1) + (fraction.empty() ? "" : "." + fraction);
    std::snprintf(text, sizeof text, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + text;
  }
  // The point falls after exponent + 1 digits, so 250 splits into 250 and 000. For 0.04 the
  // exponent is -2, and one zero goes before 400000. Trailing zeros are then dropped.
  std::string whole = exponent >= 0 ? kept.substr(0, static_cast<std::size_t>(exponent + 1)) : "0";
  std::string fraction = exponent >= 0
                             ? kept.substr(static_cast<std::size_t>(exponent + 1))
                             : std::string(static_cast<std::size_t>(-exponent - 1), '0') + kept;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return out + whole + (fraction.empty() ? "" : "." + fraction);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool unscaled = argc > 1 && (std::strcmp(argv[1], "-u") == 0 || std::strcmp(argv[1], "-U") == 0);
  if (unscaled) first = 2;
  if (argc - first < 2) return 0;
  int input = ::open(argv[first], O_RDONLY);
  std::FILE* output = std::fopen(argv[first + 1], "w");
  if (input < 0 || output == nullptr) return 0;

  char header[512];
  if (::read(input, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return 0;
  // The zero ends the text for strstr, at the cost of the block's last byte.
  header[511] = 0;
  bool found = true;
  bool envelope = std::strstr(header, "Envelope") != nullptr;
  double xincr = keyword_value(header, "XINCR", &found);
  double pt_off = keyword_value(header, "PT_OFF", &found);
  double ymult = keyword_value(header, "YMULT", &found);
  double yoff = keyword_value(header, "YOFF", &found);
  double yzero = keyword_value(header, "YZERO", &found);
  long nr_pt = static_cast<long>(keyword_value(header, "NR_PT", &found));
  // The header read consumed 512 bytes, and the '#' before the samples may lie among them, so
  // scanning starts again at the beginning.
  if (!found || ::lseek(input, 0, SEEK_SET) != 0) return 0;

  unsigned char byte = 0;
  do {
    if (!read_byte(input, &byte)) return 0;
  } while (byte != '#');
  if (!read_byte(input, &byte)) return 0;
  // The character after '#' tells how many length digits follow: for #3500, three are skipped.
  // Their value is not used; NR_PT ends the row loop.
  for (int digits = static_cast<signed char>(byte) - '0'; digits > 0; --digits) {
    if (!read_byte(input, &byte)) return 0;
  }

  // The byte counts as signed: 0xF2 is -14, and with yoff 14, ymult 0.04 and yzero 0 it gives
  // -1.12.
  auto volts = [&](unsigned char sample) {
    return real_text((static_cast<signed char>(sample) - yoff) * ymult + yzero);
  };
  // NR_PT counts single samples and an envelope row takes two, so 500 samples make 250 rows, with
  // i going 0, 2, up to 498.
  int step = envelope ? 2 : 1;
  for (long i = 0; i < nr_pt; i += step) {
    unsigned char first_sample = 0;
    unsigned char second_sample = 0;
    if (!read_byte(input, &first_sample) || (envelope && !read_byte(input, &second_sample)))
      return 0;
    int written = 0;
    if (unscaled && envelope) {
      written = std::fprintf(output, "%ld,%d,%d\r\n", i, static_cast<signed char>(first_sample),
                             static_cast<signed char>(second_sample));
    } else if (unscaled) {
      written = std::fprintf(output, "%ld,%d\r\n", i, static_cast<signed char>(first_sample));
    } else {
      std::string position = real_text((static_cast<double>(i) - pt_off) * xincr);
      if (envelope) {
        written = std::fprintf(output, "%s,%s,%s\r\n", position.c_str(),
                               volts(first_sample).c_str(), volts(second_sample).c_str());
      } else {
        written = std::fprintf(output, "%s,%s\r\n", position.c_str(), volts(first_sample).c_str());
      }
    }
    if (written < 0) return 0;
  }
  ::close(input);
  // fclose writes out the rows still buffered, so a full disk may first show up here and must turn
  // the result to 0.
  return std::fclose(output) == 0 ? 1 : 0;
}
