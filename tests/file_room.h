// The room a file holds on disk beyond its size, for the tests of the room reserved ahead for a
// CSV. POSIX only: it reads the blocks that stat() reports.

#ifndef WFCONV_TESTS_FILE_ROOM_H_
#define WFCONV_TESTS_FILE_ROOM_H_

#include <sys/stat.h>

#include <string>

namespace wfconv::testing {

// The bytes the file at path holds beyond its size rounded up to 4 KiB blocks: 0 when none, -1
// when stat() fails.
inline long long room_beyond_size(const std::string& path) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return -1;
  const long long needed = (static_cast<long long>(seen.st_size) + 4095) / 4096 * 4096;
  const long long held = static_cast<long long>(seen.st_blocks) * 512;
  return held > needed ? held - needed : 0;
}

}  // namespace wfconv::testing

#endif  // WFCONV_TESTS_FILE_ROOM_H_
