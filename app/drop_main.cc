#include "app/drop_records.h"
#include "platform/file_services.h"

// wfconv-drop: converts every record dropped on it. Exits with 0 when every one converted, 1
// otherwise; waits for a key first when it has a console window of its own, which closes with it.
int main(int argc, char** argv) {
  wfconv::ProgramArguments arguments = wfconv::start_command_process(argc, argv);
  wfconv::ProgramConsole console;
  int status = wfconv::drop_records(arguments.count - 1, arguments.values + 1, console.stream());
  if (wfconv::owns_console_window()) {
    std::fputs("\nPress any key to close this window.\n", console.stream());
    wfconv::settle_console(console.stream());
    wfconv::wait_for_key();
  }
  return status;
}
