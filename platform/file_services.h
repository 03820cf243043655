// What wfconv needs of the operating system for its files, and nothing more: the one place where
// the program calls it. One implementation file per platform lies beside this header
// (file_services_posix.cc, file_services_windows.cc); the build picks one.
//
// Names are bytes as the program received them: on POSIX passed through unchanged, on Windows
// UTF-8 (program_arguments makes them so) turned into the system's UTF-16 names.

#ifndef WFCONV_PLATFORM_FILE_SERVICES_H_
#define WFCONV_PLATFORM_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>

namespace wfconv {

// An open file: a descriptor on POSIX, the value of a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// Opens an existing file for reading only, in binary: no line-end or end-of-file translation.
// Returns NO_FILE when it cannot be opened.
FileHandle open_input_file(const char* name);

// True when name denotes the very file that open_file has open, by the file's identity (device
// and inode, or volume serial number and file index), so that another spelling of the path, a
// hard link or a symbolic link is recognised. False when name denotes no existing file.
bool names_open_file(const char* name, FileHandle open_file);

// Creates the file, or empties it when it exists, for writing in binary; a new file gets the
// mode an ordinary program's new file gets (0666 less the umask). Returns NO_FILE on failure.
FileHandle create_output_file(const char* name);

// Reads up to size bytes into `into`, retrying a request that a signal interrupted. Returns the
// count read (a short count is no end), 0 at the end of the file, or -1 on a read error.
std::ptrdiff_t read_from_file(FileHandle file, void* into, std::size_t size);

// One write request: returns the count written, 0 or -1 when nothing went out. After -1,
// write_was_interrupted() tells whether a signal cut the request short, so that it may be
// repeated.
std::ptrdiff_t write_to_file(FileHandle file, const void* data, std::size_t size);
bool write_was_interrupted();

// Closes file. Returns false when closing reported an error (on some file systems the last
// written bytes fail to reach the disk only then).
bool close_file(FileHandle file);

// The calls that carry the CSV to its file, replaceable so that tests can inject faults.
using WriteFunction = std::ptrdiff_t (*)(FileHandle file, const void* data, std::size_t size);
using CloseFunction = bool (*)(FileHandle file);
struct OutputCalls {
  WriteFunction write = &write_to_file;
  CloseFunction close = &close_file;
};

// The program's arguments with the names in the form the functions above take: argv itself on
// POSIX; on Windows the command line's UTF-16 arguments as UTF-8, whatever the code page.
// Also makes the console show UTF-8 text where it is a Windows console. Valid until exit.
struct ProgramArguments {
  int count = 0;
  const char* const* values = nullptr;
};
ProgramArguments program_arguments(int argc, char** argv);

}  // namespace wfconv

#endif  // WFCONV_PLATFORM_FILE_SERVICES_H_
