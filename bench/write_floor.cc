// The floor for any converter: writes as many bytes as a given file holds into a new file, from
// one 256 KiB buffer in 256 KiB write() requests, without formatting anything. With --reserve it
// first reserves the file's room without changing its size (fallocate, FALLOC_FL_KEEP_SIZE) and
// gives back what was not used before closing: the fastest writer of those bytes on ext4.
//
//   write_floor [--reserve] SIZE_OF_THIS_FILE OUTPUT
//
// Exits with 0 after writing every byte, 1 otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool reserve = argc == 4 && std::strcmp(argv[1], "--reserve") == 0;
  if (argc != 3 && !reserve) {
    std::fprintf(stderr, "usage: write_floor [--reserve] SIZE_OF_THIS_FILE OUTPUT\n");
    return 1;
  }
  const char* sized_name = argv[argc - 2];
  const char* output_name = argv[argc - 1];
  struct stat sized {};
  if (::stat(sized_name, &sized) != 0) return 1;
  int output = ::open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) return 1;
  // A refused reservation (tmpfs takes it, a full disk may not) leaves the plain floor.
  if (reserve && sized.st_size > 0) ::fallocate(output, FALLOC_FL_KEEP_SIZE, 0, sized.st_size);
  static char buffer[256 * 1024];
  std::memset(buffer, '7', sizeof buffer);
  auto left = static_cast<std::size_t>(sized.st_size);
  while (left > 0) {
    std::size_t request = left < sizeof buffer ? left : sizeof buffer;
    ssize_t written = ::write(output, buffer, request);
    if (written <= 0) return 1;
    left -= static_cast<std::size_t>(written);
  }
  if (reserve && ::ftruncate(output, sized.st_size) != 0) return 1;
  return ::close(output) == 0 ? 0 : 1;
}
