// What a conversion, or a read of a record, came to: the outcome every front end takes from the
// core. The command prints its message line and turns it into the exit status; the other front
// ends tell its kind apart, show its message, or raise it, never reading printed text back.

#ifndef WFCONV_APP_OUTCOME_H_
#define WFCONV_APP_OUTCOME_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wfconv {

// The run's own messages, one console line each: the text before the name, the name as given
// (put_shown_name), and the text after it.
inline constexpr char OPEN_INPUT_MESSAGE_START[] =
    "*** Error - Unable to open file for input. file: \"";
inline constexpr char OUTPUT_NAME_MESSAGE_START[] =
    "*** Error - Invalid file name for output file \"";
inline constexpr char NAME_MESSAGE_END[] = "\".\n";

// The kinds a front end tells apart. Each failure has one message line; several kinds share none.
enum class OutcomeKind {
  CONVERTED,         // every row written and the CSV closed (for a read: every row read)
  INPUT_NOT_OPENED,  // the input cannot be opened
  OUTPUT_REFUSED,    // the output cannot be created or opened, or is refused (see OutputRefusal)
  NOT_A_RECORD,      // no header block, or a required keyword missing
  NO_SAMPLE_BLOCK,   // no '#', or the input ends inside the block's length digits
  SHORT_INPUT,       // the input ends before the last sample
  WRITE_FAILED,      // a CSV write, or the CSV's close, failed
  OUT_OF_MEMORY,     // memory could not be had
  STOPPED,           // the caller's stop request ended it (the command is never stopped so)
};
constexpr int OUTCOME_KINDS = static_cast<int>(OutcomeKind::STOPPED) + 1;

// Why an output was refused; each is said by the same message line.
enum class OutputRefusal {
  NONE,
  NOT_OPENED,      // it cannot be created or opened (a directory, a read-only mount, no descriptor)
  IS_THE_INPUT,    // it is the input, by whatever name
  HOLDS_A_RECORD,  // it holds a waveform record, which the CSV would overwrite
  UNREADABLE,      // it holds bytes that cannot be read to tell (write-only for this user, say)
  NOT_EMPTIED,     // the bytes it holds cannot be removed
  IN_USE,          // another conversion is writing it at this moment
};

// Which file the system's error number concerns.
enum class OutcomeFile { NONE, INPUT, OUTPUT };

// The outcome of one conversion or read. The message line, as the command prints it, is
// `message`, then for the two messages that quote a name `quoted_name` and NAME_MESSAGE_END; it is
// printed by print_message and had as text by message_text. The names are the caller's.
struct Outcome {
  OutcomeKind kind = OutcomeKind::CONVERTED;
  const char* message = nullptr;      // nullptr when converted or stopped
  const char* quoted_name = nullptr;  // the input's or the output's name, for their messages
  OutputRefusal refusal = OutputRefusal::NONE;
  // The system's error number where the system gave one (last_os_error: errno on POSIX,
  // GetLastError() on Windows), else 0, and the file it concerns.
  int os_error = 0;
  OutcomeFile os_error_file = OutcomeFile::NONE;
  std::uint64_t rows_written = 0;  // the CSV's rows written whole (for a read: the rows read)
};

// The outcome of a stage that returned `message` (nullptr for success, else one of the stage
// messages of waveform_reader.h and sample_rows.h): its kind, with nothing else filled in. Pure.
Outcome stage_outcome(const char* message);

// The outcome of a run its caller stopped.
Outcome stopped_outcome();

// Prints the outcome's message line on console; nothing for a conversion. Takes no memory, so
// that the message comes when none is left.
void print_message(const Outcome& outcome, std::FILE* console);

// Copies the outcome's message line, without its line end, into `into` (size bytes, NUL ended
// when size > 0, cut when it does not fit) and returns its full length; 0 for a conversion. The
// name is copied as given. Takes no memory.
std::size_t message_text(const Outcome& outcome, char* into, std::size_t size);

// The exit status for an outcome: 1 for a conversion, 0 for any failure (run_options.h).
int exit_status(const Outcome& outcome);

}  // namespace wfconv

#endif  // WFCONV_APP_OUTCOME_H_
