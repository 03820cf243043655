/*
 * Turns a stage's message into an outcome kind, and gives an outcome's message line either printed
 * on a stream or copied into a buffer. Both build the line from the message and, when a name is
 * quoted, the name and NAME_MESSAGE_END. The printed line keeps its line end.
 */
#include "app/outcome.h"

#include <cstring>

#include "app/run_options.h"
#include "csv/sample_rows.h"
#include "platform/file_services.h"
#include "waveform/waveform_reader.h"

namespace wfconv {
namespace {

// The length of text, and the bytes of it that fit what is left of `into`, copied there.
std::size_t append_text(const char* text, std::size_t length, char* into, std::size_t size,
                        std::size_t at) {
  // Tested first because size - 1 - at is unsigned and would wrap. One byte stays free for the
  // NUL: with size 8 and at 5, room is 2.
  if (at + 1 < size) {
    const std::size_t room = size - 1 - at;
    std::memcpy(into + at, text, length < room ? length : room);
  }
  // The full length counts even when the copy was cut, so the total tells how long the whole line
  // is.
  return at + length;
}

}  // namespace

Outcome stage_outcome(const char* message) {
  Outcome outcome;
  outcome.message = message;
  if (message == nullptr) return outcome;
  // These compare addresses, not text: a copy of a message would fall through to OUT_OF_MEMORY.
  if (message == HEADER_READ_MESSAGE || message == NOT_XKW_MESSAGE) {
    outcome.kind = OutcomeKind::NOT_A_RECORD;
  } else if (message == INPUT_READ_MESSAGE) {
    outcome.kind = OutcomeKind::NO_SAMPLE_BLOCK;
  } else if (message == READ_DATA_MESSAGE) {
    outcome.kind = OutcomeKind::SHORT_INPUT;
  } else if (message == WRITE_OUTPUT_MESSAGE) {
    outcome.kind = OutcomeKind::WRITE_FAILED;
  } else {
    outcome.kind = OutcomeKind::OUT_OF_MEMORY;  // ALLOCATION_MESSAGE, the one left
  }
  return outcome;
}

Outcome stopped_outcome() {
  Outcome outcome;
  outcome.kind = OutcomeKind::STOPPED;
  return outcome;
}

void print_message(const Outcome& outcome, std::FILE* console) {
  if (outcome.message == nullptr) return;
  std::fputs(outcome.message, console);
  if (outcome.quoted_name == nullptr) return;
  put_shown_name(outcome.quoted_name, console);
  std::fputs(NAME_MESSAGE_END, console);
}

std::size_t message_text(const Outcome& outcome, char* into, std::size_t size) {
  if (outcome.message == nullptr) {
    if (size > 0) into[0] = 0;
    return 0;
  }
  // Every message ends with its line end, which the text leaves out.
  const char* last = outcome.quoted_name == nullptr ? outcome.message : NAME_MESSAGE_END;
  std::size_t length = 0;
  length =
      append_text(outcome.message, std::strlen(outcome.message) - (last == outcome.message ? 1 : 0),
                  into, size, length);
  if (outcome.quoted_name != nullptr) {
    length = append_text(outcome.quoted_name, std::strlen(outcome.quoted_name), into, size, length);
    length = append_text(NAME_MESSAGE_END, std::strlen(NAME_MESSAGE_END) - 1, into, size, length);
  }
  // With size 8, a line of 5 bytes gets its NUL at 5 and one of 20 at 7.
  if (size > 0) into[length < size ? length : size - 1] = 0;
  return length;
}

int exit_status(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::CONVERTED ? STATUS_SUCCESS : STATUS_FAILURE;
}

}  // namespace wfconv
