#include "sim/image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace tavix::sim {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that `path` leads to once the symbolic links of its last part
// are followed; it need not exist (a dangling link leads to a new file).
std::string FinalTarget(std::string path) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) == buf.size()) break;
    const std::string target(buf.data(), static_cast<std::size_t>(n));
    path = target[0] == '/' ? target : Folder(path) + "/" + target;
  }
  return path;
}

const char* Kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

[[noreturn]] void CannotRead(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}

[[noreturn]] void NotRegular(const std::string& path, mode_t mode) {
  throw std::runtime_error(path + " is " + Kind(mode) + ", not a regular file");
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates a temporary file for `target`, locked for as long as it is open
// so that RemoveStaleTemporaries knows it is in use; -1 on failure.
int CreateTemporary(const std::string& target, std::string* temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = target + kTemporaryInfix + std::to_string(::getpid()) + "." +
            std::to_string(counter++);
    // 0666: the kernel applies the umask, as for any new file.
    const int fd =
        ::open(temp->c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A cleaner that found it before the lock removed it: try another.
    struct stat mine {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
        ::stat(temp->c_str(), &named) == 0 && SameFile(mine, named)) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Gives the new file the mode, owner and group of the one it replaces.
bool TakeOver(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    // Only root may give a file away; anyone may try for the group.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int r =
          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  // After the owner: a change of owner clears the set-id bits.
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadImage(const std::string& path,
                                                   std::size_t limit) {
  // Looked at before it is opened, so that no FIFO or device is opened at
  // all; opened without blocking, in case it became one meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    CannotRead(path, errno);
  }
  if (!S_ISREG(st.st_mode)) NotRegular(path, st.st_mode);
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    CannotRead(path, errno);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    NotRegular(path, st.st_mode);
  }
  std::vector<std::uint8_t> bytes(limit);
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t n = ::read(fd, bytes.data() + have, limit - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      CannotRead(path, e);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

bool ReplaceImage(const std::string& path,
                  const std::vector<std::uint8_t>& bytes) {
  const std::string target = FinalTarget(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return false;

  std::string temp;
  const int fd = CreateTemporary(target, &temp);
  if (fd < 0) return false;
  // Renamed while still open, so that its lock covers it until then.
  const bool done = (!exists || TakeOver(fd, old)) &&
                    WriteAll(fd, bytes.data(), bytes.size()) &&
                    ::fsync(fd) == 0 &&
                    ::rename(temp.c_str(), target.c_str()) == 0;
  if (!done) ::unlink(temp.c_str());
  ::close(fd);
  if (!done) return false;
  // The rename itself lasts only once the folder is synced.
  const int dir =
      ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string target = FinalTarget(path);
  const std::string folder = Folder(target);
  const std::string prefix = Name(target) + kTemporaryInfix;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string temp = folder + "/" + name;
    const int fd =
        ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Removed only while we hold its lock and it is still the same file.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(temp.c_str(), &named) == 0 && SameFile(held, named)) {
      ::unlink(temp.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace tavix::sim
