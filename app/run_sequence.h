// The run sequence of wfconv: banner, command line, the two files, header, scale report, sample
// block, rows, and the finished CSV, in that order. Each stage has printed its own message when
// it fails; the run only turns the outcome into the exit status (run_options.h).

#ifndef WFCONV_APP_RUN_SEQUENCE_H_
#define WFCONV_APP_RUN_SEQUENCE_H_

#include <cstdio>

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

// Opens both files and converts. Returns the exit status, every failure's message already
// printed. Both files are closed on every path. An output that is the input file, by whatever
// name, or that holds a waveform record, is refused before anything is written or emptied.
int run_conversion(const RunOptions& options, std::FILE* console, const RunSeams& seams);

// The whole program: banner, command line, conversion. Returns the exit status.
int run_wfconv(int argc, const char* const* argv, std::FILE* console, const RunSeams& seams = {});

// The program for a caller that holds the choices already, the web page, which takes any record
// name (also "-u") as a name: banner, conversion. Returns the exit status.
int run_wfconv_with(const RunOptions& options, std::FILE* console, const RunSeams& seams = {});

}  // namespace wfconv

#endif  // WFCONV_APP_RUN_SEQUENCE_H_
