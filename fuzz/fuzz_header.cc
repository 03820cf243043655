// The header parser over arbitrary text: whatever the bytes, the text ends at the first NUL or at
// 511 bytes, and the values depend on that text alone. The text is parsed from an exact-size copy
// as well, so that any read past its end lands in AddressSanitizer's red zone.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "waveform/waveform_header.h"
#include "waveform/waveform_header_internal.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool same_values(const wfconv::WaveformHeader& a, const wfconv::WaveformHeader& b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return same(a.xincr, b.xincr) && same(a.pt_off, b.pt_off) && same(a.ymult, b.ymult) &&
         same(a.yoff, b.yoff) && same(a.yzero, b.yzero) && a.nr_pt == b.nr_pt &&
         a.envelope == b.envelope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The block as read_header_values holds it: 512 bytes, the last one a NUL.
  auto block = std::make_unique<unsigned char[]>(wfconv::HEADER_BLOCK_SIZE);
  std::memset(block.get(), ' ', wfconv::HEADER_BLOCK_SIZE);
  std::memcpy(block.get(), data,
              size < wfconv::HEADER_BLOCK_SIZE ? size : wfconv::HEADER_BLOCK_SIZE);
  block[wfconv::HEADER_TEXT_LIMIT] = 0;

  std::string_view text = wfconv::header_text(block.get());
  require(text.size() <= wfconv::HEADER_TEXT_LIMIT, "at most 511 bytes of text");
  require(std::memchr(text.data(), 0, text.size()) == nullptr, "no NUL inside the text");
  require(block[text.size()] == 0, "the text ends at a NUL");

  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  wfconv::WaveformHeader from_block;
  wfconv::WaveformHeader from_copy;
  bool accepted = wfconv::parse_header_text(text, &from_block);
  require(
      wfconv::parse_header_text(std::string_view(copy.get(), text.size()), &from_copy) == accepted,
      "the same verdict from an exact copy");
  if (accepted) require(same_values(from_block, from_copy), "the same values from an exact copy");

  // The number syntax alone, on the raw bytes in an exact-size buffer.
  auto raw = std::make_unique<char[]>(size);
  std::memcpy(raw.get(), data, size);
  double value = wfconv::header_internal::parse_keyword_number(raw.get(), raw.get() + size);
  require(value == value, "a number is never NaN");
  return 0;
}
