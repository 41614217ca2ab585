#include "sim/port_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tavix::sim {
namespace {

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The folder of `link` and its name: "/tmp/ports/COM3" is "/tmp/ports"
// and "COM3".
std::pair<std::string, std::string> Split(const std::string& link) {
  const std::filesystem::path p(link);
  const std::string folder = p.parent_path().string();
  return {folder.empty() ? "." : folder, p.filename().string()};
}

// A hidden file beside `link`: <folder>/.<name><suffix>.
std::string Beside(const std::string& link, const std::string& suffix) {
  const auto [folder, name] = Split(link);
  return folder + "/." + name + suffix;
}

std::string ClaimPath(const std::string& link) {
  return Beside(link, kClaimSuffix);
}

// What a symbolic link holds, or an empty text when `path` is none.
std::string LinkTarget(const std::string& path) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      return std::string(buf.data(), static_cast<std::size_t>(n));
    }
    buf.resize(buf.size() * 2);
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process id a claim file names.
long ClaimHolder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::atol(text) : 0;
}

[[noreturn]] void Claimed(const std::string& link, long holder) {
  Fail(EBUSY, link + " belongs to tavix-sim process " + std::to_string(holder) +
                  ", still running; not replaced");
}

// Throws when a running simulator claims the link at `link`.
void CheckUnclaimed(const std::string& link, const std::string& claim) {
  const int fd = ::open(claim.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // never claimed
  // A shared lock is refused while the holder's exclusive one lasts.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  const long holder = held ? ClaimHolder(fd) : 0;
  ::close(fd);
  if (held) Claimed(link, holder);
}

// Claims the link at `link` for this process; returns the descriptor that
// holds the claim, or throws when another simulator holds it.
int TakeClaim(const std::string& link, const std::string& claim) {
  for (;;) {
    const int fd =
        ::open(claim.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) Fail(errno, claim);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const long holder = ClaimHolder(fd);
      ::close(fd);
      Claimed(link, holder);
    }
    // Its holder may have removed it between our open and our lock: then
    // the lock is on a file nobody else will see, and we start over.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(claim.c_str(), &named) == 0 &&
        SameFile(held, named)) {
      // The lock alone is the claim; the id only names its holder.
      const std::string pid = std::to_string(::getpid()) + "\n";
      [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
      [[maybe_unused]] const ssize_t put =
          ::pwrite(fd, pid.data(), pid.size(), 0);
      return fd;
    }
    ::close(fd);
  }
}

void Release(const std::string& claim, int fd) {
  ::unlink(claim.c_str());  // while locked: no one else holds it
  ::close(fd);
}

// Makes `link` lead to `target`, replacing a link that is there.
void MakeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(errno, link);
    // Fails with EEXIST rather than replacing what appeared meanwhile.
    if (::symlink(target.c_str(), link.c_str()) != 0) Fail(errno, link);
    return;
  }
  if (!S_ISLNK(st.st_mode)) {
    Fail(EEXIST, link + " exists and is not a link; not replaced");
  }
  // Made beside it and renamed over it: the port never goes missing, and
  // the new link is a new inode that no one can take for the old one.
  const std::string temp = Beside(link, ".new-" + std::to_string(::getpid()));
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) Fail(errno, temp);
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    Fail(e, link);
  }
}

bool SameLink(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::string PortLinkPath(const std::string& dir, int port) {
  return dir + "/COM" + std::to_string(port);
}

std::string LinkPort(const std::string& dir, int port,
                     const std::string& target) {
  const std::string link = PortLinkPath(dir, port);
  CheckUnclaimed(link, ClaimPath(link));
  MakeLink(link, target);
  return link;
}

PortLink::PortLink(const std::string& dir, int port, const std::string& target)
    : PortLink(PortLinkPath(dir, port), target) {}

PortLink::PortLink(std::string path, const std::string& target, Claim claim)
    : path_(std::move(path)) {
  if (claim == Claim::kClaimed) {
    claim_ = ClaimPath(path_);
    claimFd_ = TakeClaim(path_, claim_);
  }
  try {
    Make(target);
  } catch (...) {
    if (claimFd_ >= 0) Release(claim_, claimFd_);
    throw;
  }
}

PortLink::~PortLink() {
  Remove();
  if (claimFd_ >= 0) Release(claim_, claimFd_);
}

void PortLink::Make(const std::string& target) {
  // Unclaimed, it must still respect another simulator's claim.
  if (claimFd_ < 0) CheckUnclaimed(path_, ClaimPath(path_));
  MakeLink(path_, target);
  target_ = target;
  ::lstat(path_.c_str(), &made_);
  present_ = true;
}

void PortLink::Remove() {
  if (!present_) return;
  present_ = false;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && SameLink(st, made_) &&
      LinkTarget(path_) == target_) {
    ::unlink(path_.c_str());
  }  // else replaced meanwhile: no longer ours to remove
}

}  // namespace tavix::sim
