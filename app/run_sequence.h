// The run sequence of wfconv: banner, command line, the two files, header, scale report, sample
// block, rows, and the finished CSV, in that order. A conversion is one call that returns its
// outcome: what happened, the message line the command prints for it, and the system's error
// where there was one. The command prints the message and turns the outcome into the exit status
// (run_options.h); every other front end takes the outcome.

#ifndef WFCONV_APP_RUN_SEQUENCE_H_
#define WFCONV_APP_RUN_SEQUENCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/run_options.h"
#include "csv/output_file.h"
#include "csv/sample_rows.h"
#include "waveform/waveform_reader.h"

namespace wfconv {

// A call made just after the output is opened and before anything is looked at through it: a
// test swaps the output's name for another file there, as a racing program might.
struct OutputOpened {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// The run's own messages, one console line each: the text before the name, the name as given
// (put_shown_name), and the text after it.
inline constexpr char OPEN_INPUT_MESSAGE_START[] =
    "*** Error - Unable to open file for input. file: \"";
inline constexpr char OUTPUT_NAME_MESSAGE_START[] =
    "*** Error - Invalid file name for output file \"";
inline constexpr char NAME_MESSAGE_END[] = "\".\n";

// What a test may change about a run without changing what it means: where the CSV's bytes go
// (the platform's calls, or a sink that injects faults), how the rows are carried, and what
// happens between the output's open and the look at what it holds.
struct RunSeams {
  OutputSink csv;
  RowTuning rows;
  OutputOpened output_opened;
};

// What a conversion, or a read of a record, came to: the kinds a front end tells apart. Each
// failure has one message line; several kinds share none.
enum class OutcomeKind {
  CONVERTED,         // every row written and the CSV closed (for a read: every sample read)
  INPUT_NOT_OPENED,  // the input cannot be opened
  OUTPUT_REFUSED,    // the output cannot be created or opened, or is refused (see OutputRefusal)
  NOT_A_RECORD,      // no header block, or a required keyword missing
  NO_SAMPLE_BLOCK,   // no '#', or the input ends inside the block's length digits
  SHORT_INPUT,       // the input ends before the last sample
  WRITE_FAILED,      // a CSV write, or the CSV's close, failed
  OUT_OF_MEMORY,     // memory could not be had
  STOPPED,           // the caller's stop request ended it (the command is never stopped so)
};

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

// Prints the outcome's message line on console; nothing for a conversion. Takes no memory, so
// that the message comes when none is left.
void print_message(const Outcome& outcome, std::FILE* console);

// Copies the outcome's message line, without its line end, into `into` (size bytes, NUL ended
// when size > 0, cut when it does not fit) and returns its full length; 0 for a conversion. The
// name is copied as given. Takes no memory.
std::size_t message_text(const Outcome& outcome, char* into, std::size_t size);

// The exit status for an outcome: 1 for a conversion, 0 for any failure (run_options.h).
int exit_status(const Outcome& outcome);

// Opens the record named `name` as the input, which keeps `stop` for its reads. Returns the
// outcome: converted (the input is open), or the input-not-opened one with the system's error.
Outcome open_input(const char* name, InputFile* input, const StopRequest& stop = {});

// The stages of a record after its open, as a conversion and a read both run them: the header
// (its long-run notice on console), the scale report when `report` is set (on console), and the
// sample block. Returns the outcome: converted with the input at the first sample, the failure's,
// or STOPPED when the input's stop request ended a read. A null console shows nothing.
Outcome start_record(InputFile* input, WaveformHeader* header, bool report, std::FILE* console);

// How a caller follows a conversion and stops it, both optional. `stop` is asked on the thread
// that runs the conversion (or the read), before each read of the input, about every
// STOP_LOOK_MS while one waits (a FIFO with no writer), and between blocks of rows: once it says
// stop, the run ends with the outcome STOPPED, its threads joined and its files closed, the CSV
// left as a failed run leaves it. `progress` is told on that thread the rows written whole and the
// rows the header claims, every few blocks and once at the end.
struct RunControl {
  StopRequest stop;
  RowsProgress progress;
};

// The one entry of a conversion: opens both files and converts. Shows on console (when not null)
// the long-run notice and, for options.unscaled, the scale report, but no failure's message: the
// caller prints that from the outcome, or raises it. Both files are closed on every path. An
// output that is the input file, by whatever name, that holds a waveform record, or that another
// conversion is writing, is refused before anything is written or emptied. Changes nothing
// process-wide: safe for a library's call.
Outcome run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams,
                       const RunControl& control = {});

// The whole program: banner, command line, conversion, its message. Returns the exit status.
int run_wfconv(int argc, const char* const* argv, std::FILE* console, const RunSeams& seams = {});

// The program for a caller that holds the choices already (the web page and the drop program,
// which take any record name, also "-u", as a name): banner, conversion and its message on
// console. Returns the outcome.
Outcome run_wfconv_with(const RunOptions& options, std::FILE* console, const RunSeams& seams = {});

}  // namespace wfconv

#endif  // WFCONV_APP_RUN_SEQUENCE_H_
