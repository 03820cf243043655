// A shared object for LD_PRELOAD that changes one file under the program it is loaded into, at
// the very moment another program or an odd file system would:
//   WFCONV_SWAP_IN="NAME<tab>REPLACEMENT": the first open of NAME for writing first renames
//     REPLACEMENT over NAME, as a program that swaps a FIFO in for a plain file would do just
//     after the program looked at the name and just before it opens it;
//   WFCONV_SIZE_ZERO=NAME: fstat reports a size of 0 for the file NAME denotes (by its identity,
//     whatever name it is opened by), as file systems that learn a length only by reading do.
// Nothing else changes: every call goes on to the C library's own.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// Renames the replacement over the name once, before the first open of the name for writing.
void swap_in_before(const char* path, int flags) {
  static bool swapped = false;
  const char* setting = std::getenv("WFCONV_SWAP_IN");
  if (swapped || setting == nullptr || (flags & O_ACCMODE) == O_RDONLY) return;
  const char* tab = std::strchr(setting, '\t');
  if (tab == nullptr) return;
  const std::size_t name_size = static_cast<std::size_t>(tab - setting);
  if (std::strlen(path) != name_size || std::strncmp(path, setting, name_size) != 0) return;
  swapped = true;
  std::rename(tab + 1, path);
}

// Makes a regular file's status say 0 bytes when it is the file WFCONV_SIZE_ZERO names.
void report_no_size(struct stat* status) {
  const char* name = std::getenv("WFCONV_SIZE_ZERO");
  struct stat named {};
  if (name == nullptr || !S_ISREG(status->st_mode) || ::stat(name, &named) != 0) return;
  if (named.st_dev == status->st_dev && named.st_ino == status->st_ino) status->st_size = 0;
}

int open_mode(int flags, std::va_list* rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(*rest, int) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int mode = open_mode(flags, &rest);
  va_end(rest);
  swap_in_before(path, flags);
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int mode = open_mode(flags, &rest);
  va_end(rest);
  swap_in_before(path, flags);
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

extern "C" int fstat(int descriptor, struct stat* status) noexcept {
  const int result = next<int (*)(int, struct stat*)>("fstat")(descriptor, status);
  if (result == 0) report_no_size(status);
  return result;
}

extern "C" int fstat64(int descriptor, struct stat64* status) noexcept {
  const int result = next<int (*)(int, struct stat64*)>("fstat64")(descriptor, status);
  if (result == 0) report_no_size(reinterpret_cast<struct stat*>(status));
  return result;
}
