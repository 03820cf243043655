// Reading the waveform file: the header values, then the position of the first sample byte.

#ifndef WFCONV_WAVEFORM_WAVEFORM_READER_H_
#define WFCONV_WAVEFORM_WAVEFORM_READER_H_

#include <cstddef>
#include <cstdio>
#include <memory>

#include "platform/file_services.h"
#include "platform/heap_block.h"
#include "waveform/waveform_header.h"

namespace wfconv {

constexpr std::size_t INPUT_BUFFER_SIZE = 64 * 1024;

// The message for memory that cannot be had: the header block's, and the rows' alike.
constexpr const char* ALLOCATION_MESSAGE = "*** Error - unable to allocate memory?\n";
// The reader's other messages, one console line each.
constexpr const char* HEADER_READ_MESSAGE = "*** Error - Unable to read header from input file.\n";
constexpr const char* NOT_XKW_MESSAGE = "*** Error - this is not a QVS Utility XKW file!\n";
constexpr const char* INPUT_READ_MESSAGE = "*** Error - reading the input file.\n";

// The input file behind the program's own buffer. Reads are large, yet the bytes are consumed in
// the same order, and the end found at the same byte, as when reading one byte per request. The
// header is gathered at the start of the buffer, before any refill, so setting the input back to
// offset 0 re-reads the program's own copy: an input that cannot seek (a pipe) works the same.
// The buffer lives on the heap, taken with the header block; only this reader's functions touch
// the fields.
struct InputFile {
  ScopedFile file;
  std::size_t position = 0;         // next unread byte in buffer
  std::size_t length = 0;           // bytes of buffer that hold file data
  HeapArray<unsigned char> buffer;  // INPUT_BUFFER_SIZE bytes, once taken
};

// Copies up to `wanted` next bytes of the input into `into`, reading as it needs. Returns how
// many arrived: fewer only at the end of the input, a read error, or when no buffer can be had.
std::size_t input_take_samples(InputFile* input, unsigned char* into, std::size_t wanted);

// Reads the header block from the start of the input, fills *header and prints the long-run
// notice for counts above 1500. Returns 1 with the input back at its first byte,
// or 0 after printing the memory, header or not-this-format message on console. Requires an input
// that nothing has been read from yet.
int read_header_values(InputFile* input, WaveformHeader* header, std::FILE* console);

// Skips to the byte after the first '#' and past the length digits. Returns 1 with the next byte
// read being the first sample, or 0 after printing the reading-the-input message on console.
int seek_sample_block(InputFile* input, std::FILE* console);

}  // namespace wfconv

#endif  // WFCONV_WAVEFORM_WAVEFORM_READER_H_
