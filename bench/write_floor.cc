// The floor for any converter: writes as many bytes as a given file holds into a new file, from
// one 256 KiB buffer in 256 KiB write() requests, without formatting anything.
//
//   write_floor SIZE_OF_THIS_FILE OUTPUT
//
// Exits with 0 after writing every byte, 1 otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor SIZE_OF_THIS_FILE OUTPUT\n");
    return 1;
  }
  struct stat sized {};
  if (::stat(argv[1], &sized) != 0) return 1;
  int output = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (output < 0) return 1;
  static char buffer[256 * 1024];
  std::memset(buffer, '7', sizeof buffer);
  auto left = static_cast<std::size_t>(sized.st_size);
  while (left > 0) {
    std::size_t request = left < sizeof buffer ? left : sizeof buffer;
    ssize_t written = ::write(output, buffer, request);
    if (written <= 0) return 1;
    left -= static_cast<std::size_t>(written);
  }
  return ::close(output) == 0 ? 0 : 1;
}
