#include "waveform/waveform_reader.h"

#include <cstring>

namespace wfconv {
namespace {

// Counts above this take long enough for the notice.
constexpr std::int32_t LONG_RUN_THRESHOLD = 1500;
// The byte that starts the sample block.
constexpr unsigned char SAMPLE_BLOCK_MARK = '#';

bool take_input_buffer(InputFile* input) {
  if (input->buffer == nullptr) input->buffer = take_heap_array<unsigned char>(INPUT_BUFFER_SIZE);
  return input->buffer != nullptr;
}

// Keeps why a read that returned `got` delivered nothing: a stop request, or the system's error.
void note_failed_read(InputFile* input, std::ptrdiff_t got) {
  if (got == READ_STOPPED) {
    input->stopped = true;
  } else if (got < 0) {
    input->os_error = last_os_error();
  }
}

// One read of the input's file or source into `into`: read_from_file's result.
std::ptrdiff_t read_input(InputFile* input, unsigned char* into, std::size_t size) {
  if (!input->source.given()) return read_from_file(input->file.get(), into, size, input->stop);
  if (input->stop.asked_now()) return READ_STOPPED;
  int os_error = 0;
  const std::ptrdiff_t got = input->source.read(input->source.context, into, size, &os_error);
  if (got < 0 && got != READ_STOPPED) input->os_error = os_error;
  return got;
}

// Makes unread bytes available, reading from the file when the buffer is used up. Returns
// false when a read delivers no byte (end of file or read error).
bool input_refill(InputFile* input) {
  if (input->position < input->length) return true;
  if (!take_input_buffer(input)) return false;
  std::ptrdiff_t got = read_input(input, input->buffer.get(), INPUT_BUFFER_SIZE);
  if (input->source.given()) {
    if (got == READ_STOPPED) input->stopped = true;
  } else {
    note_failed_read(input, got);
  }
  if (got <= 0) return false;
  input->buffer_start += input->length;
  input->position = 0;
  input->length = static_cast<std::size_t>(got);
  return true;
}

bool input_read_byte(InputFile* input, unsigned char* byte) {
  if (input->position == input->length && !input_refill(input)) return false;
  *byte = input->buffer[input->position++];
  return true;
}

}  // namespace

std::size_t input_take_samples(InputFile* input, unsigned char* into, std::size_t wanted) {
  std::size_t got = 0;
  while (got < wanted) {
    if (input->position == input->length && wanted - got >= INPUT_BUFFER_SIZE &&
        input->buffer != nullptr) {
      // A request of a buffer or more, with the buffer used up, is read straight into the
      // caller's room: the same bytes in the same order, without a copy through the buffer.
      const std::ptrdiff_t direct = read_input(input, into + got, wanted - got);
      if (input->source.given()) {
        if (direct == READ_STOPPED) input->stopped = true;
      } else {
        note_failed_read(input, direct);
      }
      if (direct <= 0) break;
      input->buffer_start += input->length + static_cast<std::uint64_t>(direct);
      input->position = 0;
      input->length = 0;
      got += static_cast<std::size_t>(direct);
      continue;
    }
    if (!input_refill(input)) break;
    std::size_t here = input->length - input->position;
    if (here > wanted - got) here = wanted - got;
    std::memcpy(into + got, input->buffer.get() + input->position, here);
    input->position += here;
    got += here;
  }
  return got;
}

bool input_skip(InputFile* input, std::uint64_t bytes) {
  const std::size_t here = input->length - input->position;
  if (bytes <= here) {
    input->position += static_cast<std::size_t>(bytes);
    return true;
  }
  const std::uint64_t target = input->buffer_start + input->length + (bytes - here);
  if (target < bytes) return false;  // past what an offset holds
  const bool moved = input->source.given() ? input->source.seek != nullptr &&
                                                 input->source.seek(input->source.context, target)
                                           : seek_input_file(input->file.get(), target);
  if (!moved) return false;
  input->buffer_start = target;
  input->position = 0;
  input->length = 0;
  return true;
}

const char* read_header_values(InputFile* input, WaveformHeader* header, std::FILE* console) {
  HeapArray<unsigned char> block = take_heap_array<unsigned char>(HEADER_BLOCK_SIZE);
  if (block == nullptr || !take_input_buffer(input)) return ALLOCATION_MESSAGE;
  // Gather the first bytes of the file at the start of the buffer, where they stay for the
  // rewind below.
  while (input->length < HEADER_BLOCK_SIZE) {
    std::ptrdiff_t got =
        read_input(input, input->buffer.get() + input->length, INPUT_BUFFER_SIZE - input->length);
    if (input->source.given()) {
      if (got == READ_STOPPED) input->stopped = true;
    } else {
      note_failed_read(input, got);
    }
    if (got <= 0) break;
    input->length += static_cast<std::size_t>(got);
  }
  if (input->length < HEADER_BLOCK_SIZE) return HEADER_READ_MESSAGE;
  std::memcpy(block.get(), input->buffer.get(), HEADER_BLOCK_SIZE);
  block[HEADER_TEXT_LIMIT] = 0;

  if (!parse_header_text(header_text(block.get()), header)) return NOT_XKW_MESSAGE;
  if (header->nr_pt > LONG_RUN_THRESHOLD && console != nullptr) {
    std::fputs(LONG_RUN_NOTICE, console);
  }
  input->position = 0;  // back to the start of the file, from the buffer's own copy
  return nullptr;
}

const char* seek_sample_block(InputFile* input) {
  for (;;) {
    if (!input_refill(input)) return INPUT_READ_MESSAGE;
    const unsigned char* unread = input->buffer.get() + input->position;
    std::size_t size = input->length - input->position;
    const void* mark = std::memchr(unread, SAMPLE_BLOCK_MARK, size);
    if (mark != nullptr) {
      input->position +=
          static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - unread) + 1;
      break;
    }
    input->position = input->length;
  }
  unsigned char count_byte = 0;
  if (!input_read_byte(input, &count_byte)) return INPUT_READ_MESSAGE;
  int length_digits = static_cast<signed char>(count_byte) - '0';
  for (; length_digits > 0; --length_digits) {
    unsigned char skipped = 0;
    if (!input_read_byte(input, &skipped)) return INPUT_READ_MESSAGE;
  }
  return nullptr;
}

}  // namespace wfconv
