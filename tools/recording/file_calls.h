// The platform's file calls under file_access.cpp, one file per platform
// (file_calls_posix.cpp, file_calls_win32.cpp). A failure is reported as an
// errno value, so that IoError words it the same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavix::recording::file_calls {

enum class OpenMode {
  kCreateNew,  // for writing; fails with EEXIST when the name exists, a
               // link included (none is followed)
  kAppend,     // for reading and writing at the end; must exist
  kRead,       // for reading; must exist
};

// A descriptor, or -1 with the failure in `error`. Opening never waits (a
// FIFO with no writer would hold the tool in the call, out of a signal's
// reach); whether the file is a regular one is IsRegular's answer.
int Open(const std::string& path, OpenMode mode, int& error);
bool IsRegular(int fd);
void Close(int fd);

// Writes some of `data` at the file's end: the bytes written, 0 when nothing
// more fits, -1 with `error` (EINTR: try again).
long long WriteAtEnd(int fd, const char* data, std::size_t size, int& error);
// Reads at `offset`: the bytes read, 0 at the end, -1 with `error` (EINTR:
// try again).
long long ReadAt(int fd, std::uint64_t offset, char* data, std::size_t size,
                 int& error);
bool SizeOf(int fd, std::uint64_t& size, int& error);
bool CutTo(int fd, std::uint64_t size, int& error);

// Renames `from` to `to`, replacing `to` at once.
bool Replace(const std::string& from, const std::string& to, int& error);
void Remove(const std::string& path);

// Whether `path` still names the file open as `fd` (not deleted, not
// replaced by another).
bool StillNamed(int fd, const std::string& path);

// Whether the name exists; a link counts itself, not what it leads to.
bool Exists(const std::string& path);

// The folder a file of `path` would be created in.
std::string FolderOf(const std::string& path);
enum class FolderState { kReady, kMissing, kNotFolder, kNotWritable };
FolderState StateOf(const std::string& folder);

}  // namespace tavix::recording::file_calls
