#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_services.h"

namespace wfconv {
namespace {

int descriptor_of(FileHandle file) {
  return static_cast<int>(file);
}

}  // namespace

FileHandle open_input_file(const char* name) {
  return ::open(name, O_RDONLY | O_CLOEXEC);
}

bool names_open_file(const char* name, FileHandle open_file) {
  struct stat open_status {};
  struct stat named_status {};
  return ::fstat(descriptor_of(open_file), &open_status) == 0 && ::stat(name, &named_status) == 0 &&
         open_status.st_dev == named_status.st_dev && open_status.st_ino == named_status.st_ino;
}

FileHandle create_output_file(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size) {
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

// A close interrupted by a signal has still released the descriptor on Linux: it is not retried.
bool close_file(FileHandle file) {
  return ::close(descriptor_of(file)) == 0;
}

ProgramArguments program_arguments(int argc, char** argv) {
  return {argc, argv};
}

}  // namespace wfconv
