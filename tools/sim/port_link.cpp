#include "port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tavix::sim {
namespace {

// Where the system keeps the slave sides of its pseudo-terminals. A slave
// disappears from there when its master side closes, so one that is still
// there belongs to a live program.
constexpr char kPtyFolder[] = "/dev/pts/";

[[noreturn]] void Fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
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

bool IsOpenPseudoTerminal(const std::string& path) {
  struct stat st {};
  return path.rfind(kPtyFolder, 0) == 0 && ::stat(path.c_str(), &st) == 0 &&
         S_ISCHR(st.st_mode);
}

// Whether something is at `link` that a new link must replace; throws when
// it may not be replaced.
bool InTheWay(const std::string& link, const std::string& target) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    Fail(errno, link);
  }
  if (!S_ISLNK(st.st_mode)) {
    Fail(EEXIST, link + " exists and is not a link; not replaced");
  }
  const std::string old = LinkTarget(link);
  if (old != target && IsOpenPseudoTerminal(old)) {
    Fail(EBUSY, link + " leads to " + old +
                    ", a pseudo-terminal still in use (another simulator?);"
                    " not replaced");
  }
  return true;
}

bool SameLink(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::string LinkPort(const std::string& dir, int port,
                     const std::string& target) {
  const std::string name = "COM" + std::to_string(port);
  const std::string link = dir + "/" + name;
  if (!InTheWay(link, target)) {
    // Fails with EEXIST rather than replacing what appeared meanwhile.
    if (::symlink(target.c_str(), link.c_str()) != 0) Fail(errno, link);
    return link;
  }
  // Made beside it and renamed over it: the port never goes missing, and
  // the new link is a new inode that no one can take for the old one.
  const std::string temp =
      dir + "/." + name + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) Fail(errno, temp);
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    Fail(e, link);
  }
  return link;
}

PortLink::PortLink(const std::string& dir, int port, const std::string& target)
    : path_(LinkPort(dir, port, target)), target_(target) {
  ::lstat(path_.c_str(), &made_);
}

PortLink::~PortLink() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 || !SameLink(st, made_) ||
      LinkTarget(path_) != target_) {
    return;  // replaced meanwhile: no longer ours to remove
  }
  ::unlink(path_.c_str());
}

}  // namespace tavix::sim
