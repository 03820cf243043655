#include "app/run_sequence.h"
#include "platform/file_services.h"

// Exits with 1 after a complete conversion and 0 after any failure.
int main(int argc, char** argv) {
  wfconv::ProgramArguments arguments = wfconv::start_command_process(argc, argv);
  wfconv::ProgramConsole console;
  return wfconv::run_wfconv(arguments.count, arguments.values, console.stream());
}
