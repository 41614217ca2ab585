// The POSIX diagnosis of a failed open. It looks at the file, then at what
// Linux shows in /proc (locks and open descriptors, for the holder's
// process id) and /sys (whether the device is a terminal, and whether a serial
// port has a UART behind it); only when these tell nothing does it open the
// device as the library's open does, without a lock or a line change, and
// close it again.
#include "platform/open_failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/port_path.h"

namespace tavix::sys {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a device";
}

// Processes holding a lock on the file (/proc/locks names it by device and
// inode and is readable by everyone).
void AddLockHolders(const struct stat& st, std::set<long>* pids) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a waiting lock has
    // "->" after the number and is no holder.
    std::istringstream fields(line);
    std::string number, type, mode, access, pid, id;
    fields >> number >> type;
    if (type == "->") continue;
    fields >> mode >> access >> pid >> id;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) {
      continue;
    }
    if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
        inode == st.st_ino) {
      pids->insert(std::atol(pid.c_str()));
    }
  }
}

// Processes with a descriptor open on the device, as far as this user may
// look into /proc/<pid>/fd.
void AddOpeners(const struct stat& st, std::set<long>* pids) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat target {};
      if (::stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
          S_ISCHR(target.st_mode) && target.st_rdev == st.st_rdev) {
        pids->insert(pid);
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

std::string Holders(const std::set<long>& pids) {
  std::string text;
  for (const long pid : pids) {
    if (!text.empty()) text += ", ";
    const std::string name =
        ReadFirstLine("/proc/" + std::to_string(pid) + "/comm");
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

// What /sys says of a character device: whether it is a terminal, and for
// a serial port whether a UART is behind it. Unknown without /sys.
enum class SysView { kUnknown, kTerminal, kNoUart, kNotTerminal };

SysView LookInSys(const struct stat& st) {
  const std::string dev = "/sys/dev/char/" +
                          std::to_string(::major(st.st_rdev)) + ":" +
                          std::to_string(::minor(st.st_rdev));
  struct stat sys {};
  if (::stat("/sys/dev/char", &sys) != 0) return SysView::kUnknown;
  char target[PATH_MAX] = {};
  const ssize_t n =
      ::readlink((dev + "/subsystem").c_str(), target, sizeof target - 1);
  if (n <= 0) {
    // Pseudo-terminal slaves and some drivers have no entry: no verdict.
    return SysView::kUnknown;
  }
  const std::string subsystem(target, static_cast<std::size_t>(n));
  if (subsystem.size() < 4 ||
      subsystem.compare(subsystem.size() - 4, 4, "/tty") != 0) {
    return SysView::kNotTerminal;
  }
  // A serial port's "type" is 0 when no UART was found for it.
  if (ReadFirstLine(dev + "/type") == "0") return SysView::kNoUart;
  return SysView::kTerminal;
}

std::string Reason(const char* path, std::uint32_t baud) {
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
  std::set<long> holders;
  AddLockHolders(st, &holders);
  if (!holders.empty()) return "in use by " + Holders(holders);

  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case EBUSY: {
        std::set<long> openers;
        AddOpeners(st, &openers);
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
  if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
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
  return "cannot open " + std::string(path) + ": " + Reason(path, baud) + "\n" +
         PortNaming();
}

}  // namespace tavix::sys
