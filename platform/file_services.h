// What wfconv needs of the operating system, and the one place where the program calls it: its
// files (opened, compared, claimed, emptied, read, written and closed, the system's error number,
// a caller's request to stop a read that waits), its console (the messages' stream and the names
// shown on it, the console window of its own and a key pressed there), the processor cores it may
// use and those free now, its own threads (started with a small stack, joined by their owner), the
// broken-pipe signal held back while a conversion writes, and its arguments, with the whole
// process readied for its console at the start. Memory from the heap is heap_block.h's. One
// implementation file per platform lies beside this header (file_services_posix.cc,
// file_services_windows.cc, and file_services_web.cc for the web page, which has its page's files
// in place of a file system); the build picks one.
//
// Names are bytes as the program received them: on POSIX passed through unchanged; on Windows
// the system's UTF-16 names carried losslessly as WTF-8 (start_command_process makes them so; see
// windows_text.h), turned back into those very names, in their absolute \\?\ form, for opening.

#ifndef WFCONV_PLATFORM_FILE_SERVICES_H_
#define WFCONV_PLATFORM_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wfconv {

// An open file: a descriptor on POSIX, the value of a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// A caller's way to stop waiting for input: `requested(context)`, asked on the waiting thread
// before each read and, on POSIX, about every STOP_LOOK_MS while a read waits for its bytes (a
// FIFO with no writer, a slow device), says whether to give up. Without a function, never asked.
struct StopRequest {
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;

  bool given() const { return requested != nullptr; }
  // Asks the caller; false when there is no one to ask.
  bool asked_now() const { return requested != nullptr && requested(context); }
};
constexpr int STOP_LOOK_MS = 50;

// What read_from_file returns when a stop request ended its wait.
constexpr std::ptrdiff_t READ_STOPPED = -2;

// Opens an existing file for reading only, in binary: no line-end or end-of-file translation.
// Retries an open that a signal interrupted. A FIFO's open waits for its writer; with a stop
// request given it does not, and its first read waits instead, where the request is asked.
// Returns NO_FILE when it cannot be opened.
FileHandle open_input_file(const char* name, const StopRequest& stop = {});

// Opens the file for writing in binary, creating it when absent, but leaves its contents alone:
// the caller looks at what it holds through this very handle (read_output_start) and empties it
// (empty_output_file) only once it knows that nothing is lost, so that no second lookup of the
// name can find another file. The name is opened for writing alone first, so that a FIFO (also one
// that took the name's place since it was last looked at) waits for its reader and the program
// holds no reader of its own output, and a lease held by another program is waited out as by any
// open; only when that handle is a regular file is it opened again, through the handle itself, for
// reading too where the permissions allow. A new file gets the mode an ordinary program's new file
// gets (0666 less the umask). Retries an open that a signal interrupted. Returns NO_FILE on
// failure.
FileHandle open_output_file(const char* name);

// True when both open handles denote the very same file, by the file's identity (device and
// inode, or volume and file id), whatever names or links they were opened by. False when either
// identity cannot be had.
bool same_open_file(FileHandle first, FileHandle second);

// Empties an open output file when it is a regular file that holds bytes, on POSIX whatever size
// it reports (some file systems there report 0 until they are read); an empty one, a FIFO, a device
// or a console is left as it is, to be written from where it stands. Returns false when a regular
// file cannot be emptied.
bool empty_output_file(FileHandle file);

// Claims the open output file for this handle alone while it is open, so that no two
// conversions write one file at once: a lock on the open file (flock on POSIX, a byte range far
// past any data on Windows) that another handle's claim refuses. Returns false only when another
// open of the file holds the claim now; true once claimed, and where the file system takes no
// lock. A FIFO, a device or a console is never claimed (many runs write /dev/null at once).
bool claim_output_file(FileHandle file);

// Reads up to size bytes from the start of the open output file into `into`, through that very
// handle and without moving where the output writes, on POSIX whatever size the file reports
// (Windows' disk files report theirs). Returns how many arrived; 0 for a FIFO, a device, a console
// or an empty file, which hold nothing to lose; -1 when the file may hold bytes that cannot be
// read through the handle (it was opened for writing alone and reports a size, or the read
// failed; last_os_error() then tells why), which the caller must take as worth keeping.
std::ptrdiff_t read_output_start(FileHandle file, void* into, std::size_t size);

// Reads up to size bytes into `into`, retrying a request that a signal interrupted. Returns the
// count read (a short count is no end), 0 at the end of the file, -1 on a read error, or
// READ_STOPPED when the stop request, asked before the read and while it waits, said to stop.
std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size,
                              const StopRequest& stop = {});

// One write request: returns the count written, 0 or -1 when nothing went out. After -1,
// write_was_interrupted() tells whether a signal cut the request short, so that it may be
// repeated.
std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size);
bool write_was_interrupted();

// The system's error number for the last call above that failed on this thread: errno on POSIX,
// GetLastError() on Windows. Asked at once, before any other call, it tells why that one failed.
int last_os_error();

// Holds back, on this thread and the threads it starts meanwhile, the signal that a write into a
// pipe whose reader has gone raises (SIGPIPE on POSIX), for the holder's life: such a write then
// fails with its error instead of ending a process that left the signal at its default, and the
// signal it raised on this thread is taken back before the thread's own mask returns. Changes
// nothing beyond these threads; nothing at all on Windows and the page, which have no such signal.
class PipeSignalHold {
 public:
  PipeSignalHold();
  ~PipeSignalHold();
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

 private:
  alignas(8) unsigned char saved_mask[128];  // the thread's mask before (a sigset_t on POSIX)
  bool held = false;
  bool was_pending = false;
};

// Closes file. Returns false when closing reported an error (on some file systems the last
// written bytes fail to reach the disk only then).
bool close_file(FileHandle file);

// The owner of one open file: closes it on destruction unless it was closed or released first.
// Move-only, so that exactly one owner closes each file.
struct ScopedFile {
  ScopedFile() = default;
  explicit ScopedFile(FileHandle opened) : handle(opened) {}
  ~ScopedFile() {
    if (handle != NO_FILE) close_file(handle);
  }
  ScopedFile(ScopedFile&& other) noexcept : handle(other.release()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    if (this != &other) {
      if (handle != NO_FILE) close_file(handle);
      handle = other.release();
    }
    return *this;
  }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  bool is_open() const { return handle != NO_FILE; }
  FileHandle get() const { return handle; }

  // Gives the file up without closing it; the caller closes it now.
  FileHandle release() {
    FileHandle released = handle;
    handle = NO_FILE;
    return released;
  }

 private:
  FileHandle handle = NO_FILE;
};

// Writes name on console as messages show it: on POSIX the bytes as given; on Windows valid
// UTF-8, with U+FFFD for what the system's UTF-16 name holds beyond Unicode (a lone surrogate).
// Takes no memory, so that a message can quote a name when none is left.
void put_shown_name(const char* name, std::FILE* console);

// Where the program's messages go, for the life of the run: standard output, which takes UTF-8
// text; on Windows, where standard output is a console, a stream whose lines are shown through
// the console's UTF-16 interface, so that no code page is changed or needed. Everything written
// to stream() is shown by the time the owner is destroyed.
struct ConsoleForwarder;
struct ProgramConsole {
  ProgramConsole();
  ~ProgramConsole();
  ProgramConsole(const ProgramConsole&) = delete;
  ProgramConsole& operator=(const ProgramConsole&) = delete;

  std::FILE* stream() const { return out; }

  // Set by the platform's constructor, released by its destructor.
  std::FILE* out;
  ConsoleForwarder* forwarder = nullptr;  // Windows, where standard output is a console
};

// Returns once everything written so far on console is shown, so that what reaches the same
// console by other means (a CSV named CON, say) comes after it: on Windows, where a console's
// lines are shown by a thread of ProgramConsole's, once that thread has shown them.
void settle_console(std::FILE* console);

// The processor cores this process may run on (its affinity, as taskset sets it), at least 1.
unsigned usable_cores();

// The usable cores that other runnable threads of the machine leave free at this moment, as the
// scheduler counts them (Linux: /proc/loadavg, shared out over the machine's cores when this
// process may use only some of them), this thread's own core counted free; where the system
// does not tell, all of them.
unsigned free_cores();

// A thread of the program's own, started by start_system_thread. Its owner joins it on
// destruction, so no thread outlives what it works on; move-only, so that exactly one joins.
using ThreadBody = void (*)(void* context);
class SystemThread {
 public:
  SystemThread() = default;
  ~SystemThread() { join(); }
  SystemThread(SystemThread&& other) noexcept : native(other.native), running(other.running) {
    other.running = false;
  }
  SystemThread& operator=(SystemThread&& other) noexcept {
    if (this != &other) {
      join();
      native = other.native;
      running = other.running;
      other.running = false;
    }
    return *this;
  }
  SystemThread(const SystemThread&) = delete;
  SystemThread& operator=(const SystemThread&) = delete;

  // Waits for the thread to end; does nothing when none runs.
  void join();

 private:
  friend bool start_system_thread(ThreadBody body, void* context, SystemThread* started);
  std::uintptr_t native = 0;  // pthread_t on POSIX, the thread's HANDLE on Windows
  bool running = false;
};

// The stack of every thread the program starts: formatting and writing a block need a few KiB, and
// a small stack keeps several threads within a tight address space. Sanitizers need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t THREAD_STACK_SIZE = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t THREAD_STACK_SIZE = 2 * 1024 * 1024;
#else
constexpr std::size_t THREAD_STACK_SIZE = 128 * 1024;
#endif
#else
constexpr std::size_t THREAD_STACK_SIZE = 128 * 1024;
#endif

// Starts body(context) on a new thread with a stack of THREAD_STACK_SIZE, owned by *started
// (which must hold none). Returns false, starting nothing, when the system refuses the thread or
// its stack; throws nothing.
bool start_system_thread(ThreadBody body, void* context, SystemThread* started);

#ifdef _WIN32
// True when file is an interactive console rather than a file, pipe or device (NUL is one): the
// messages then go through the console's UTF-16 interface.
bool is_console(FileHandle file);
#endif

// True when this process alone uses its console window and reads its keys from it: Windows opened
// the window for it (a program started from Explorer, by a drop on it, say) and closes it as soon
// as the process ends. False where a console or terminal is shared or absent, and on POSIX.
bool owns_console_window();
// Returns once a key is pressed in the process's console window (see owns_console_window).
void wait_for_key();

// The program's arguments with the names in the form the functions above take: argv itself on
// POSIX; on Windows the command line's UTF-16 arguments as WTF-8, whatever the code page.
struct ProgramArguments {
  int count = 0;
  const char* const* values = nullptr;
};

// For a command's main alone, never for a library's caller, since it changes the whole process:
// readies the process for its console and returns its arguments. A closed standard stream is
// opened on the null device, so that no file opened later takes its place (when even that fails,
// the process ends at once with status 0, the program's failure); a write into a closed pipe, or
// past a file-size limit, fails rather than ends the process (SIGPIPE and SIGXFSZ ignored); and
// standard output is line-buffered, so that messages reach a pipe in order and at once. The
// arguments are valid until exit.
ProgramArguments start_command_process(int argc, char** argv);

// ---- Room reserved ahead of the writes ----

// For the output's file. A reservation is a hint alone: the file's size and bytes are never
// changed by these calls, and a caller ignores their failure.

// True when reserving room ahead of the writes pays on the file system that holds the open file:
// ext4 and XFS, told by the file system's own type (fstatfs), never by a name. False elsewhere:
// tmpfs (where a reservation fills memory with zeroes first), any other file system, a FIFO or a
// device, Windows and the web page.
bool reserving_space_pays(FileHandle file);

// True when the open file lies on a file system kept in memory (tmpfs, ramfs), told by its type
// (fstatfs): there no page is written back, and requests at a grain gain nothing. False elsewhere,
// on Windows and on the web page.
bool file_kept_in_memory(FileHandle file);
// Reserves room for the file's first `size` bytes without changing the size it shows. False when
// it cannot be had (a full disk, a file system without reservations); nothing is then reserved.
bool reserve_file_space(FileHandle file, std::uint64_t size);
// Gives back what a reservation holds beyond the file's end, keeping its size and every byte: it
// cuts the file at its end, so that a write by another handle between the look at that end and
// the cut would be lost (the output is claimed, claim_output_file, against other conversions).
// False when the system refused.
bool give_back_file_space(FileHandle file);

// ---- A reader's place in a file it can seek ----

// Moves the open input file's next read to `offset` bytes from its start, for a reader that
// passes over bytes it does not need. Only a regular (disk) file is moved; a pipe, FIFO, device
// or console is left where it stands. Returns false, nothing moved, where the file cannot seek or
// the system refuses (last_os_error() then tells why).
bool seek_input_file(FileHandle file, std::uint64_t offset);

}  // namespace wfconv

#endif  // WFCONV_PLATFORM_FILE_SERVICES_H_
