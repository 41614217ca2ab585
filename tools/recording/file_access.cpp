/*
 * Turns the platform calls, which report errno values, into operations that either succeed or
 * throw an error naming the path. CreateNew and OpenExisting hand out descriptors that WriteLines,
 * ReadEnds, CutFile and CheckStillNamed work on and that the caller gives back to CloseFile.
 * ReplaceFile and ReadSmallFile take a path instead and close what they open themselves, also when
 * they throw.
 */
#include "recording/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "recording/file_calls.h"
#include "recording/writer.h"

namespace tavix::recording {

using file_calls::FolderState;
using file_calls::OpenMode;

bool Exists(const std::string& path) { return file_calls::Exists(path); }

void CheckFolder(const std::string& path) {
  const std::string folder = file_calls::FolderOf(path);
  switch (file_calls::StateOf(folder)) {
    case FolderState::kMissing:
      throw LogError(LogError::Cause::kFolder, "the folder " + folder +
                                                   " does not exist (for " +
                                                   path + "); create it first");
    case FolderState::kNotFolder:
      throw LogError(LogError::Cause::kFolder,
                     folder + " is not a folder (for " + path + ")");
    case FolderState::kNotWritable:
      throw LogError(
          LogError::Cause::kFolder,
          "the folder " + folder + " is not writable (for " + path + ")");
    case FolderState::kReady:
      break;
  }
}

// The folder is checked first so that a problem there gets its own message. Whether the name is
// taken is left to kCreateNew, which tests and creates in one step; asking Exists beforehand would
// let another process create the file in between.
int CreateNew(const std::string& path) {
  CheckFolder(path);
  int error = 0;
  const int fd = file_calls::Open(path, OpenMode::kCreateNew, error);
  if (fd >= 0) return fd;
  if (error == EEXIST) {
    throw LogError(LogError::Cause::kRefused,
                   path +
                       " exists and is left as it is: --append continues "
                       "it, or give another --output");
  }
  throw IoError("cannot create " + path, error);
}

namespace {

// `fd` when it is a regular file; closed and refused otherwise (a FIFO, a
// device or a folder is no log, and reading one could wait for ever).
int RegularOnly(int fd, const std::string& path) {
  // Takes over the descriptor: a refused one is closed before the throw, since the caller never
  // gets it back.
  if (file_calls::IsRegular(fd)) return fd;
  file_calls::Close(fd);
  throw LogError(LogError::Cause::kRefused,
                 path +
                     " is not a regular file (a FIFO, a device or a "
                     "folder): a log and its metadata are plain files");
}

}  // namespace

int OpenExisting(const std::string& path) {
  int error = 0;
  const int fd = file_calls::Open(path, OpenMode::kAppend, error);
  if (fd >= 0) return RegularOnly(fd, path);
  // A missing folder gives ENOENT too, so the folder is asked about for the more exact message; if
  // it is in order, the error below stands.
  if (error == ENOENT) CheckFolder(path);
  throw IoError("cannot open " + path + " to append", error);
}

// On POSIX, writes to a deleted file go on succeeding, so write errors alone would not reveal the
// loss.
void CheckStillNamed(int fd, const std::string& path) {
  if (file_calls::StillNamed(fd, path)) return;
  throw LogError(LogError::Cause::kIo,
                 path +
                     " was deleted or replaced while the log ran: the rows "
                     "since are kept nowhere, so the log stops");
}

void CloseFile(int fd) { file_calls::Close(fd); }

void RemoveFile(const std::string& path) { file_calls::Remove(path); }

void CutFile(int fd, std::uint64_t size, const std::string& path) {
  int error = 0;
  if (!file_calls::CutTo(fd, size, error)) {
    throw IoError("cannot append to " + path, error);
  }
}

void WriteLines(int fd, const std::string& data, const std::string& path) {
  int error = 0;
  std::uint64_t before = 0;
  const bool sized = file_calls::SizeOf(fd, before, error);
  std::size_t done = 0;
  while (done < data.size()) {
    const long long n = file_calls::WriteAtEnd(fd, data.data() + done,
                                               data.size() - done, error);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && error == EINTR) continue;
    if (n == 0) error = ENOSPC;  // nothing more fits
    // Only the `done` bytes that reached the file count. With data "a\nbc\n" and done = 3, the
    // search from index 2 finds the newline at 1, so keep = 2 and the lone "b" is cut off. With
    // done = 0 keep must be 0 even if the data begins with a newline.
    const auto lastNewline = data.rfind('\n', done == 0 ? 0 : done - 1);
    const std::size_t keep =
        (done == 0 || lastNewline == std::string::npos) ? 0 : lastNewline + 1;
    if (sized) {
      // Cutting back to the last whole line is best effort: the write's
      // error is the one reported.
      int cutError = 0;
      file_calls::CutTo(fd, before + keep, cutError);
    }
    throw IoError("cannot write " + path, error);
  }
}

namespace {

// A new file beside `path` under a name no one can foresee, created only if
// nothing has that name: a link planted there in a shared folder is never
// followed, and a name taken only makes another try.
int CreateTemporary(const std::string& path, std::string& temporary) {
  std::random_device entropy;
  constexpr int kTries = 16;
  int error = 0;
  for (int i = 0; i < kTries; ++i) {
    char suffix[32];
    // The number is padded to eight hex digits: 42 makes "run.json.0000002a.tmp" of "run.json".
    // The name stays in the target's folder, because a plain rename can't cross file systems.
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", entropy());
    temporary = path + suffix;
    const int fd = file_calls::Open(temporary, OpenMode::kCreateNew, error);
    if (fd >= 0) return fd;
    if (error != EEXIST) break;
  }
  throw IoError("cannot write " + path + "'s temporary file " + temporary,
                error);
}

}  // namespace

// The target keeps its old text until Replace succeeds; a failure in writing or renaming costs
// only the temporary file, which is then removed.
void ReplaceFile(const std::string& path, const std::string& text) {
  std::string temporary;
  const int fd = CreateTemporary(path, temporary);
  int error = 0;
  try {
    WriteLines(fd, text, temporary);
  } catch (...) {
    file_calls::Close(fd);
    file_calls::Remove(temporary);
    throw;
  }
  file_calls::Close(fd);
  if (!file_calls::Replace(temporary, path, error)) {
    file_calls::Remove(temporary);
    throw IoError("cannot replace " + path, error);
  }
}

namespace {

// Up to `n` bytes at `offset`; fewer at the file's end.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t n,
                   const std::string& path) {
  std::string s(n, '\0');
  // A read may return less than asked before the end, so only 0 stops the loop; callers can
  // therefore take a result shorter than `n` as the end of the file.
  std::size_t got = 0;
  while (got < n) {
    int error = 0;
    const long long r =
        file_calls::ReadAt(fd, offset + got, s.data() + got, n - got, error);
    if (r < 0 && error == EINTR) continue;
    if (r < 0) throw IoError("cannot read " + path, error);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  s.resize(got);
  return s;
}

}  // namespace

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  int error = 0;
  int fd = file_calls::Open(path, OpenMode::kRead, error);
  if (fd < 0) throw IoError("cannot read " + path, error);
  // RegularOnly closes the descriptor itself when it refuses, so it stands outside the try, whose
  // handler would close it a second time.
  fd = RegularOnly(fd, path);
  std::string text;
  try {
    constexpr std::size_t kChunk = 65536;
    for (;;) {
      const std::string chunk = ReadAt(fd, text.size(), kChunk, path);
      text += chunk;
      // Tested after each chunk, so a huge file is refused after at most one chunk beyond the
      // limit.
      if (text.size() > limit) {
        throw LogError(LogError::Cause::kRefused,
                       path + " is larger than " + std::to_string(limit) +
                           " bytes: not a log's metadata");
      }
      if (chunk.size() < kChunk) break;
    }
  } catch (...) {
    file_calls::Close(fd);
    throw;
  }
  file_calls::Close(fd);
  return text;
}

Ends ReadEnds(int fd, const std::string& path, std::size_t window) {
  int error = 0;
  std::uint64_t size = 0;
  if (!file_calls::SizeOf(fd, size, error)) {
    throw IoError("cannot read " + path, error);
  }
  Ends e;
  const std::string head = ReadAt(
      fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, window)),
      path);
  const auto firstEnd = head.find('\n');
  if (firstEnd == std::string::npos) return e;  // not even one whole line
  e.first = head.substr(0, firstEnd);
  const std::uint64_t tailStart = size > window ? size - window : 0;
  const std::string tail =
      ReadAt(fd, tailStart, static_cast<std::size_t>(size - tailStart), path);
  // lastEnd ends the last whole line, lastStart is the newline before it. Zero is split off
  // because lastEnd - 1 would wrap round and the search would find the same newline again.
  const auto lastEnd = tail.rfind('\n');
  const auto lastStart = lastEnd == 0 || lastEnd == std::string::npos
                             ? std::string::npos
                             : tail.rfind('\n', lastEnd - 1);
  // A last line (whole or cut short) that does not fit in the window is no
  // line the writers wrote: continuing would glue a row onto its rest.
  if (tailStart > 0 &&
      (lastStart == std::string::npos || tail.size() - lastEnd - 1 >= window)) {
    throw LogError(LogError::Cause::kRefused,
                   path + "'s last line is longer than " +
                       std::to_string(window) +
                       " bytes, so no row of a log; it is left as it is");
  }
  e.last = tail.substr(
      lastStart == std::string::npos ? 0 : lastStart + 1,
      lastEnd - (lastStart == std::string::npos ? 0 : lastStart + 1));
  // Back from tail to file offsets: with size 100 and window 40 the tail starts at 60, so lastEnd
  // = 35 gives 96, and the 4 bytes after it belong to a line cut short.
  e.wholeSize = tailStart + lastEnd + 1;
  return e;
}

}  // namespace tavix::recording
