// The few file operations the writers share, each failing with a LogError
// that names the file and says what to do; over the platform's calls
// (file_calls.h).
#pragma once

#include <cstdint>
#include <string>

namespace tavix::recording {

// Throws LogError(kFolder) when the folder `path` would be created in does
// not exist, is no folder or is not writable.
void CheckFolder(const std::string& path);

// Creates `path`, which must not exist (LogError kRefused when it does), for
// writing; returns the descriptor.
int CreateNew(const std::string& path);

// Opens an existing `path` for appending; LogError when it is missing.
int OpenExisting(const std::string& path);

// LogError(kIo) when `path` no longer names the file open as `fd`: deleted
// or replaced while the log ran, the rows written since are kept nowhere.
void CheckStillNamed(int fd, const std::string& path);

void CloseFile(int fd);
// Best effort: the error being reported is the caller's.
void RemoveFile(const std::string& path);

// Cuts `fd` to `size` bytes; IoError("cannot append to `path`") on a failure.
void CutFile(int fd, std::uint64_t size, const std::string& path);

// Writes all of `data` at the end of `fd`. On a failure the bytes after the
// last complete line that reached the file are cut off again, so the file
// holds whole lines only, and LogError is thrown.
void WriteLines(int fd, const std::string& data, const std::string& path);

// Replaces `path` by a file holding `text`, through a temporary file and a
// rename, so that a reader (or a crash) sees the old or the new text whole.
void ReplaceFile(const std::string& path, const std::string& text);

// The whole of a small file (metadata); LogError when it cannot be read.
std::string ReadSmallFile(const std::string& path, std::size_t limit);

// The file's first line and its last complete line (without newlines), and
// the size up to the end of that last line; reads at most the first and the
// last `window` bytes.
struct Ends {
  std::string first, last;
  std::uint64_t wholeSize = 0;
};
Ends ReadEnds(int fd, const std::string& path, std::size_t window);

bool Exists(const std::string& path);

}  // namespace tavix::recording
