// The run sequence of wfconv: banner, command line, the two files, header, scale report, sample
// block, rows, and the finished CSV, in that order. A conversion is one call that returns its
// outcome (outcome.h): what happened, the message line the command prints for it, and the
// system's error where there was one. It is the record's run (record_rows.h) with a CSV as the
// destination of its rows. The command prints the message and turns the outcome into the exit
// status (run_options.h); every other front end takes the outcome.

#ifndef WFCONV_APP_RUN_SEQUENCE_H_
#define WFCONV_APP_RUN_SEQUENCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/outcome.h"
#include "app/record_rows.h"
#include "app/run_options.h"
#include "csv/output_file.h"
#include "csv/sample_rows.h"

namespace wfconv {

// A call made just after the output is opened and before anything is looked at through it: a
// test swaps the output's name for another file there, as a racing program might.
struct OutputOpened {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// What a test may change about a run without changing what it means: where the CSV's bytes go
// (the platform's calls, or a sink that injects faults), how the rows are carried, and what
// happens between the output's open and the look at what it holds.
struct RunSeams {
  OutputSink csv;
  RowTuning rows;
  OutputOpened output_opened;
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
