// The POSIX diagnosis of a failed open. It looks at the file, at the
// terminals the library refuses, then at what the system shows of locks,
// open descriptors and the kind of device (open_failure_facts.h); only when
// these tell nothing does it open the device as the library's open does,
// without a lock or a line change, and close it again.
#include "platform/open_failure.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/open_failure_facts.h"
#include "platform/posix/port_path.h"
#include "platform/posix/refused_terminal.h"

namespace tavix::sys {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a device";
}

std::string Holders(const std::set<long>& pids) {
  std::string text;
  for (const long pid : pids) {
    if (!text.empty()) text += ", ";
    const std::string name = ProcessName(pid);
    text += "process " + std::to_string(pid);
    if (!name.empty()) text += " (" + name + ")";
    if (pid == static_cast<long>(::getpid())) text += ", this program";
  }
  return text;
}

bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

std::string NoPermission(const struct stat& st) {
  std::string text =
      "no permission: reading and writing it needs the owner's or the "
      "group's rights";
  const group* g = ::getgrgid(st.st_gid);
  const std::string name =
      g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  text += "; it belongs to group " + name;
  if ((st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0 &&
      !InGroup(st.st_gid)) {
    text +=
        ", which this user is not in (add the user to it, e.g. "
        "`sudo usermod -aG " +
        name + " $USER`, and log in again)";
  }
  return text;
}

// Empty when `mayOpen` is false and the look finds nothing in the way.
std::string Reason(const char* path, std::uint32_t baud, bool mayOpen) {
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return "missing: there is no such file";
    if (err == ENAMETOOLONG) return "the path is too long";
    return "missing: " + ErrnoText(err);
  }
  if (::stat(path, &st) != 0) {
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    const std::string where =
        n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
    return "missing: it links to " + where + ", which does not exist";
  }
  if (!S_ISCHR(st.st_mode)) {
    return "not a serial port: it is " + FileKind(st.st_mode) +
           ", not a character device";
  }
  const SystemRoots roots = RootsFromEnvironment();
  const Refusal refusal = RefusalOfDevice(st.st_rdev, roots);
  if (refusal != Refusal::kNone) return RefusalReason(refusal);
  if (::access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    return NoPermission(st);
  }
  const SysView sys = LookInSys(st);
  if (sys == SysView::kNotTerminal) {
    return "not a serial port: it is a device but not a terminal";
  }
  if (sys == SysView::kNoUart) {
    return "missing: the kernel found no serial port hardware behind it";
  }
  // The library's open takes a lock: a holder of one keeps it out. A
  // descriptor open without a lock does not (a simulator keeps its side open
  // all the time), unless it made the device exclusive, which the open
  // below then shows.
  const std::set<long> holders = LockHolders(st);
  if (!holders.empty()) return "in use by " + Holders(holders);
  if (!mayOpen) {
    // What the open would show, as far as it can be seen without one.
    const std::set<long> openers = Openers(st);
    return openers.empty()
               ? std::string()
               : "in use by " + Holders(openers) + ", which has it open";
  }

  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case EBUSY: {
        const std::set<long> openers = Openers(st);
        return openers.empty()
                   ? "in use: another program has it open exclusively"
                   : "in use by " + Holders(openers) +
                         ", which has it open exclusively";
      }
      case EACCES:
      case EPERM:
        return NoPermission(st);
      case EIO:
      case ENXIO:
      case ENODEV:
      case ENOENT:
        return "missing: no device answers behind it (" + ErrnoText(err) + ")";
      default:
        return "cannot be opened: " + ErrnoText(err);
    }
  }
  std::string reason;
  termios tio{};
  const Refusal own = RefusalOf(fd, roots);
  if (own != Refusal::kNone) {
    reason = RefusalReason(own);
  } else if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
    reason = "not a serial port: it is not a terminal device";
  } else {
    reason = "it refused the line settings (" + std::to_string(baud) +
             " baud, 8 data bits, no parity, 1 stop bit)";
  }
  ::close(fd);
  return reason;
}

}  // namespace

std::string DescribeOpenFailure(const char* path, std::uint32_t baud) {
  const std::string reason = Reason(path, baud, baud != kLookOnly);
  if (reason.empty()) return reason;
  return "cannot open " + std::string(path) + ": " + reason + "\n" +
         PortNaming();
}

}  // namespace tavix::sys
