/*
 * Carries out the file calls with POSIX system calls on a descriptor or a path. Where a function
 * has an `error` parameter, errno is copied into it right after a failure and it is left alone on
 * success. EINTR is passed on, so retrying is the caller's part.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "recording/file_calls.h"

namespace tavix::recording::file_calls {

int Open(const std::string& path, OpenMode mode, int& error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kCreateNew:
      // O_APPEND puts every write at the current end. CutTo leaves the file position where it was,
      // so without the flag the next write after a cut would leave a gap of zeros.
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND;
      break;
    case OpenMode::kAppend:
      flags |= O_RDWR | O_APPEND | O_NONBLOCK;
      break;
    case OpenMode::kRead:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    error = errno;
    return fd;
  }
  // Non-blocking was for the opening only; a regular file ignores it anyway.
  if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool IsRegular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void Close(int fd) { ::close(fd); }

long long WriteAtEnd(int fd, const char* data, std::size_t size, int& error) {
  const ssize_t n = ::write(fd, data, size);
  if (n < 0) error = errno;
  return n;
}

long long ReadAt(int fd, std::uint64_t offset, char* data, std::size_t size,
                 int& error) {
  const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
  if (n < 0) error = errno;
  return n;
}

bool SizeOf(int fd, std::uint64_t& size, int& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool CutTo(int fd, std::uint64_t size, int& error) {
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
  error = errno;
  return false;
}

bool Replace(const std::string& from, const std::string& to, int& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

bool StillNamed(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  // No links left means deleted. Otherwise device and inode are compared together, since an inode
  // number is unique only within one file system; a log renamed away with a new file in its place
  // differs here.
  if (::fstat(fd, &open) != 0 || open.st_nlink == 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "logs/run.csv" gives "logs" and "run.csv" gives "."; "/run.csv" has its own case, as cutting
// before the slash would leave an empty name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FolderState StateOf(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return FolderState::kMissing;
  if (!S_ISDIR(st.st_mode)) return FolderState::kNotFolder;
  // Asked after the folder test, since a plain file can be writable too.
  if (::access(folder.c_str(), W_OK) != 0) return FolderState::kNotWritable;
  return FolderState::kReady;
}

}  // namespace tavix::recording::file_calls
