#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/file_services.h"

namespace wfconv {
namespace {

int descriptor_of(FileHandle file) {
  return static_cast<int>(file);
}

// open(), repeated while a signal interrupts it: opening a FIFO blocks until its other end opens.
FileHandle open_retrying(const char* name, int flags) {
  for (;;) {
    int descriptor = ::open(name, flags, 0666);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

// Opens the regular file open as `written` once more, for reading and writing: through the
// descriptor itself (Linux's /proc/self/fd), or where /proc is not mounted by name, taken only
// when it is the very file `written` denotes. Returns -1 when it cannot be had so.
int reopen_for_reading_too(int written, const char* name, const struct stat& opened) {
  char own[32];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", written);
  int both = static_cast<int>(open_retrying(own, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (both < 0 && errno == ENOENT) {
    // Non-blocking, should the name have come to denote a FIFO or a device meanwhile.
    both = static_cast<int>(open_retrying(name, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  struct stat reopened {};
  if (both >= 0 && ::fstat(both, &reopened) == 0 && reopened.st_dev == opened.st_dev &&
      reopened.st_ino == opened.st_ino) {
    const int flags = ::fcntl(both, F_GETFL);
    if (flags != -1 && ::fcntl(both, F_SETFL, flags & ~O_NONBLOCK) == 0) return both;
  }
  if (both >= 0) ::close(both);
  return -1;
}

}  // namespace

FileHandle open_input_file(const char* name, const StopRequest& stop) {
  if (!stop.given()) return open_retrying(name, O_RDONLY | O_CLOEXEC);
  // Not waiting for a FIFO's writer here, where nothing could ask the request; the reads wait.
  const int descriptor = static_cast<int>(open_retrying(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (descriptor < 0) return descriptor;
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags != -1 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) return descriptor;
  ::close(descriptor);
  return NO_FILE;
}

FileHandle open_output_file(const char* name) {
  // Writing alone first, whatever the name denotes now: a FIFO, even one put in the name's place a
  // moment ago, waits for its reader as when it was named from the start, and the program never
  // becomes a reader of its own output; a lease another process holds is broken and waited out as
  // by any open. What the file is, is then asked of this very descriptor, never of the name.
  const int written =
      static_cast<int>(open_retrying(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (written < 0 || ::fstat(written, &opened) != 0 || !S_ISREG(opened.st_mode)) return written;
  // A regular file is opened again for reading too, so that its start is read through the
  // descriptor that may empty it. Where that is denied (a file write-only for this user, or no
  // descriptor left) the one for writing alone stays, and a file that holds bytes is refused.
  const int both = reopen_for_reading_too(written, name, opened);
  if (both < 0) return written;
  ::close(written);
  return both;
}

bool same_open_file(FileHandle first, FileHandle second) {
  struct stat first_status {};
  struct stat second_status {};
  return ::fstat(descriptor_of(first), &first_status) == 0 &&
         ::fstat(descriptor_of(second), &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}

bool claim_output_file(FileHandle file) {
  struct stat status {};
  if (::fstat(descriptor_of(file), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  // A lock of the open file description: another open of the same file, by this process or
  // another, is refused it until this one is closed.
  return ::flock(descriptor_of(file), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

namespace {

// Reads up to size bytes from the start of a regular file without moving where it writes. Returns
// how many arrived, or -1 when the read failed (a descriptor for writing alone gives EBADF).
std::ptrdiff_t read_start(int descriptor, void* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t here =
        ::pread(descriptor, static_cast<char*>(into) + got, size - got, static_cast<off_t>(got));
    if (here < 0 && errno == EINTR) continue;
    if (here < 0) return -1;
    if (here == 0) break;
    got += static_cast<std::size_t>(here);
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

bool empty_output_file(FileHandle file) {
  struct stat status {};
  if (::fstat(descriptor_of(file), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  // A file that reports no bytes may still hold some (a file system that learns a length only by
  // reading), so a reported 0 is checked by a read. A file that holds none is left alone:
  // truncating one to zero marks it, on ext4, for a flush of everything written before the close,
  // which then waits for the disk.
  unsigned char first = 0;
  if (status.st_size == 0 && read_start(descriptor_of(file), &first, 1) <= 0) return true;
  for (;;) {
    if (::ftruncate(descriptor_of(file), 0) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::ptrdiff_t read_output_start(FileHandle file, void* into, std::size_t size) {
  struct stat status {};
  if (::fstat(descriptor_of(file), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) return 0;
  // Through a descriptor for writing alone nothing can be read: the reported size is then all
  // there is to go by. Otherwise the start is read whatever size the file reports.
  const int flags = ::fcntl(descriptor_of(file), F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_WRONLY) {
    if (status.st_size == 0) return 0;
    errno = EACCES;  // this descriptor may not read
    return -1;
  }
  return read_start(descriptor_of(file), into, size);
}

std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size,
                              const StopRequest& stop) {
  if (stop.asked_now()) return READ_STOPPED;
  // With a request to ask, the read starts only once bytes (or the end) are there. A FIFO whose
  // writer has not come yet is at no end: poll reports it neither readable nor hung up.
  while (stop.given()) {
    pollfd waiting{descriptor_of(file), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, STOP_LOOK_MS);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return -1;
    if (stop.asked_now()) return READ_STOPPED;
  }
  for (;;) {
    ssize_t got = ::read(descriptor_of(file), into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size) {
  return ::write(descriptor_of(file), data, size);
}

bool write_was_interrupted() {
  return errno == EINTR;
}

int last_os_error() {
  return errno;
}

PipeSignalHold::PipeSignalHold() {
  static_assert(sizeof(sigset_t) <= sizeof saved_mask, "the mask fits its room");
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  held = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, reinterpret_cast<sigset_t*>(saved_mask)) == 0;
}

PipeSignalHold::~PipeSignalHold() {
  if (!held) return;
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  // Only a signal of this holder's time is taken: one pending before was the process's own.
  if (!was_pending && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    while (::sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_mask), nullptr);
}

// A close interrupted by a signal has still released the descriptor on Linux: it is not retried.
bool close_file(FileHandle file) {
  return ::close(descriptor_of(file)) == 0;
}

namespace {

// vfprintf rather than fputs or fprintf, which a compiler may turn into fputs: the C library's
// checked form of vfprintf is taken in hardened builds with either compiler, so that the program
// carries at least one checked call. Neither allocates for a plain %s.
__attribute__((format(printf, 2, 3))) void print_formatted(std::FILE* console, const char* format,
                                                           ...) {
  std::va_list values;
  va_start(values, format);
  std::vfprintf(console, format, values);
  va_end(values);
}

}  // namespace

void put_shown_name(const char* name, std::FILE* console) {
  print_formatted(console, "%s", name);
}

void settle_console(std::FILE* console) {
  std::fflush(console);
}

ProgramConsole::ProgramConsole() : out(stdout) {}
ProgramConsole::~ProgramConsole() {
  std::fflush(out);
}

unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// The start routine of every thread: the body and its context come in one small record, freed
// by the thread itself once it has read it.
struct ThreadStart {
  ThreadBody body;
  void* context;
};

void* run_thread(void* start) {
  ThreadStart taken = *static_cast<ThreadStart*>(start);
  std::free(start);
  taken.body(taken.context);
  return nullptr;
}

bool start_system_thread(ThreadBody body, void* context, SystemThread* started) {
  static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a pthread_t fits the owner");
  // From the C library's heap, which says no by returning null (see heap_block.h).
  void* room = std::malloc(sizeof(ThreadStart));
  if (room == nullptr) return false;
  auto* start = ::new (room) ThreadStart{body, context};
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    std::free(start);
    return false;
  }
  pthread_t thread{};
  bool ok = ::pthread_attr_setstacksize(&attributes, THREAD_STACK_SIZE) == 0 &&
            ::pthread_create(&thread, &attributes, &run_thread, start) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!ok) {
    std::free(start);
    return false;
  }
  std::memcpy(&started->native, &thread, sizeof thread);
  started->running = true;
  return true;
}

void SystemThread::join() {
  if (!running) return;
  pthread_t thread{};
  std::memcpy(&thread, &native, sizeof thread);
  ::pthread_join(thread, nullptr);
  running = false;
}

unsigned free_cores() {
  const unsigned usable = usable_cores();
#ifdef __linux__
  // "0.52 0.58 0.59 3/1234 5678": the fourth field counts the runnable threads, this one too.
  char text[128];
  int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (file < 0) return usable;
  ssize_t got = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (got <= 0) return usable;
  text[got] = 0;
  const char* field = text;
  for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
    field = std::strchr(field, ' ');
    if (field != nullptr) ++field;
  }
  if (field == nullptr) return usable;
  unsigned long runnable = std::strtoul(field, nullptr, 10);
  unsigned long others = runnable > 0 ? runnable - 1 : 0;
  // The count is the whole machine's: a process held to some of its cores (taskset, a container's
  // share) meets only their part of the others.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online > static_cast<long>(usable)) {
    others = others * usable / static_cast<unsigned long>(online);
  }
  return others >= usable ? 0 : usable - static_cast<unsigned>(others);
#else
  return usable;
#endif
}

namespace {

// Puts the null device on each of descriptors 0, 1 and 2 that is closed, so that no file the
// program opens later takes one of them (the CSV as descriptor 1 would receive the messages).
// Returns false when the null device cannot be opened.
bool open_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open by now.
    FileHandle opened = open_retrying("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor) return false;
  }
  return true;
}

}  // namespace

bool owns_console_window() {
  return false;  // a terminal outlives the program
}

void wait_for_key() {}

ProgramArguments start_command_process(int argc, char** argv) {
  if (!open_standard_descriptors()) std::_Exit(0);  // the program's failure status
  // A reader that goes away (`wfconv big.dat /dev/stdout | head`) makes the next write fail with
  // EPIPE, which the CSV reports as a failed write and the console simply loses.
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) makes the write that passes it fail with EFBIG, reported as a
  // failed write like a full disk, instead of killing the program with the CSV cut and no word.
  ::signal(SIGXFSZ, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return {argc, argv};
}

#ifdef __linux__
namespace {

// The type of the file system that holds the open file, as fstatfs tells it; 0 when it cannot.
unsigned long file_system_type(FileHandle file) {
  struct statfs holder {};
  if (::fstatfs(descriptor_of(file), &holder) != 0) return 0;
  return static_cast<unsigned long>(holder.f_type);
}

}  // namespace
#endif

bool reserving_space_pays(FileHandle file) {
#ifdef __linux__
  // The magic numbers of ext4 (shared with ext2 and ext3, which reserve as well) and XFS.
  constexpr unsigned long EXT4_MAGIC = 0xEF53;
  constexpr unsigned long XFS_MAGIC = 0x58465342;
  struct stat opened {};
  if (::fstat(descriptor_of(file), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  const unsigned long type = file_system_type(file);
  return type == EXT4_MAGIC || type == XFS_MAGIC;
#else
  (void)file;
  return false;
#endif
}

bool file_kept_in_memory(FileHandle file) {
#ifdef __linux__
  constexpr unsigned long TMPFS_MAGIC = 0x01021994;
  constexpr unsigned long RAMFS_MAGIC = 0x858458f6;
  const unsigned long type = file_system_type(file);
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
#else
  (void)file;
  return false;
#endif
}

bool reserve_file_space(FileHandle file, std::uint64_t size) {
#ifdef __linux__
  if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  for (;;) {
    if (::fallocate(descriptor_of(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
      return true;
    if (errno != EINTR) return false;
  }
#else
  (void)file;
  (void)size;
  return false;
#endif
}

bool give_back_file_space(FileHandle file) {
#ifdef __linux__
  // Cutting a file to the size it has frees the blocks held beyond its end. The size is the
  // larger of what the file reports and where the writes stand, since some file systems report
  // 0 bytes for a file not yet read: a cut must never take a byte.
  struct stat opened {};
  if (::fstat(descriptor_of(file), &opened) != 0) return false;
  const off_t written_to = ::lseek(descriptor_of(file), 0, SEEK_CUR);
  if (written_to < 0) return false;
  const off_t size = written_to > opened.st_size ? written_to : opened.st_size;
  for (;;) {
    if (::ftruncate(descriptor_of(file), size) == 0) return true;
    if (errno != EINTR) return false;
  }
#else
  (void)file;
  return true;
#endif
}

bool seek_input_file(FileHandle file, std::uint64_t offset) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = ESPIPE;
    return false;
  }
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

}  // namespace wfconv
