// Reading the waveform file: the header values, then the position of the first sample byte.

#ifndef WFCONV_WAVEFORM_WAVEFORM_READER_H_
#define WFCONV_WAVEFORM_WAVEFORM_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_services.h"
#include "platform/heap_block.h"
#include "waveform/waveform_header.h"

namespace wfconv {

constexpr std::size_t INPUT_BUFFER_SIZE = 64 * 1024;

// The message for memory that cannot be had: the header block's, and the rows' alike. Each
// message is one object, so that a caller tells a stage's failure by which message it returned.
inline constexpr char ALLOCATION_MESSAGE[] = "*** Error - unable to allocate memory?\n";
// The reader's other messages, one console line each.
inline constexpr char HEADER_READ_MESSAGE[] =
    "*** Error - Unable to read header from input file.\n";
inline constexpr char NOT_XKW_MESSAGE[] = "*** Error - this is not a QVS Utility XKW file!\n";
inline constexpr char INPUT_READ_MESSAGE[] = "*** Error - reading the input file.\n";
// What read_header_values prints on the console for a long record, before its rows: one object,
// so that the web page can leave exactly this text out of a finished record's console.
inline constexpr char LONG_RUN_NOTICE[] = "\n--- This will take a little while.---\n";

// A caller's own source of the input's bytes, in place of a file: `read(context, into, size)`
// returns what read_from_file would (a count, 0 at the end, -1 for a failed read with its system
// error in *os_error when there is one, READ_STOPPED to stop the run). `seek(context, offset)`,
// when set, moves the next read to `offset` bytes from the source's start and returns false,
// nothing moved, where it cannot.
struct InputSource {
  std::ptrdiff_t (*read)(void* context, void* into, std::size_t size, int* os_error) = nullptr;
  bool (*seek)(void* context, std::uint64_t offset) = nullptr;
  void* context = nullptr;

  bool given() const { return read != nullptr; }
};

// The input file behind the program's own buffer. Reads are large, yet the bytes are consumed in
// the same order, and the end found at the same byte, as when reading one byte per request. The
// header is gathered at the start of the buffer, before any refill, so setting the input back to
// offset 0 re-reads the program's own copy: an input that cannot seek (a pipe) works the same.
// The buffer lives on the heap, taken with the header block; only this reader's functions touch
// the fields.
struct InputFile {
  ScopedFile file;
  InputSource source;               // when given, read in place of file
  std::uint64_t buffer_start = 0;   // the input's offset of buffer[0]
  std::size_t position = 0;         // next unread byte in buffer
  std::size_t length = 0;           // bytes of buffer that hold file data
  HeapArray<unsigned char> buffer;  // INPUT_BUFFER_SIZE bytes, once taken
  int os_error = 0;      // the system's error number of a read that failed (last_os_error), else 0
  StopRequest stop;      // the caller's, asked before each read and while one waits
  bool stopped = false;  // set once the request stopped a read: the input then reads as ended
};

// Copies up to `wanted` next bytes of the input into `into`, reading as it needs. Returns how
// many arrived: fewer only at the end of the input, a read error, or when no buffer can be had.
std::size_t input_take_samples(InputFile* input, unsigned char* into, std::size_t wanted);

// Passes over the next `bytes` bytes of the input without reading them: within the buffer, or by
// a seek of the file or source where it can seek (past the end of the input too: the next read
// then finds the end). Returns false, nothing passed over, where the input cannot seek.
bool input_skip(InputFile* input, std::uint64_t bytes);

// Reads the header block from the start of the input, fills *header and prints the long-run
// notice for counts above 1500 on console (none when console is null). Returns nullptr with the
// input back at its first byte, or the failure's message, which the caller prints: the memory,
// header or not-this-format message. Requires an input that nothing has been read from yet.
const char* read_header_values(InputFile* input, WaveformHeader* header, std::FILE* console);

// Skips to the byte after the first '#' and past the length digits. Returns nullptr with the next
// byte read being the first sample, or the reading-the-input message, which the caller prints.
const char* seek_sample_block(InputFile* input);

}  // namespace wfconv

#endif  // WFCONV_WAVEFORM_WAVEFORM_READER_H_
