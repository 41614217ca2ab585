#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "writer.h"

namespace tavix::logger {
namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void CheckFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    throw LogError(LogError::Cause::kFolder, "the folder " + folder +
                                                 " does not exist (for " +
                                                 path + "); create it first");
  }
  if (!S_ISDIR(st.st_mode)) {
    throw LogError(LogError::Cause::kFolder,
                   folder + " is not a folder (for " + path + ")");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    throw LogError(
        LogError::Cause::kFolder,
        "the folder " + folder + " is not writable (for " + path + ")");
  }
}

int CreateNew(const std::string& path) {
  CheckFolder(path);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) return fd;
  if (errno == EEXIST) {
    throw LogError(LogError::Cause::kRefused,
                   path +
                       " exists and is left as it is: --append continues "
                       "it, or give another --output");
  }
  throw IoError("cannot create " + path, errno);
}

int OpenExisting(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ENOENT) CheckFolder(path);
  throw IoError("cannot open " + path + " to append", errno);
}

void WriteLines(int fd, const std::string& data, const std::string& path) {
  const off_t before = ::lseek(fd, 0, SEEK_END);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : ENOSPC;  // 0 bytes: nothing more fits
    const auto lastNewline = data.rfind('\n', done == 0 ? 0 : done - 1);
    const std::size_t keep =
        (done == 0 || lastNewline == std::string::npos) ? 0 : lastNewline + 1;
    if (before >= 0) {
      // Cutting back to the last whole line is best effort: the write's
      // error is the one reported. (A (void) cast does not silence
      // warn_unused_result under _FORTIFY_SOURCE.)
      const int cut = ::ftruncate(fd, before + static_cast<off_t>(keep));
      static_cast<void>(cut);
    }
    throw IoError("cannot write " + path, error);
  }
}

void ReplaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw IoError("cannot write " + temporary, errno);
  try {
    WriteLines(fd, text, temporary);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw IoError("cannot replace " + path, error);
  }
}

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError("cannot read " + path, errno);
  std::string text;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > limit) {
      ::close(fd);
      throw LogError(LogError::Cause::kRefused,
                     path + " is larger than " + std::to_string(limit) +
                         " bytes: not a log's metadata");
    }
  }
  ::close(fd);
  return text;
}

Ends ReadEnds(int fd, const std::string& path, std::size_t window) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IoError("cannot read " + path, errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto readAt = [&](std::uint64_t offset, std::size_t n) {
    std::string s(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, s.data() + got, n - got,
                                static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw IoError("cannot read " + path, errno);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    s.resize(got);
    return s;
  };
  Ends e;
  const std::string head = readAt(
      0, static_cast<std::size_t>(std::min<std::uint64_t>(size, window)));
  const auto firstEnd = head.find('\n');
  if (firstEnd == std::string::npos) return e;  // not even one whole line
  e.first = head.substr(0, firstEnd);
  const std::uint64_t tailStart = size > window ? size - window : 0;
  const std::string tail =
      readAt(tailStart, static_cast<std::size_t>(size - tailStart));
  const auto lastEnd = tail.rfind('\n');
  const auto lastStart =
      lastEnd == 0 ? std::string::npos : tail.rfind('\n', lastEnd - 1);
  e.last = tail.substr(
      lastStart == std::string::npos ? 0 : lastStart + 1,
      lastEnd - (lastStart == std::string::npos ? 0 : lastStart + 1));
  e.wholeSize = tailStart + lastEnd + 1;
  return e;
}

}  // namespace tavix::logger
