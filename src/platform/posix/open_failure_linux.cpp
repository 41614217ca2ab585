// The facts Linux shows: /proc/locks, /proc/<pid>/fd and /comm, and
// /sys/dev/char.
#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/open_failure_facts.h"

namespace tavix::sys {
namespace {

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// /proc/locks names it by device and
// inode and is readable by everyone).
std::set<long> LockHolders(const struct stat& st) {
  std::set<long> pids;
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
      pids.insert(std::atol(pid.c_str()));
    }
  }
  return pids;
}

// /proc/<pid>/fd, as far as this user may look.
std::set<long> Openers(const struct stat& st) {
  std::set<long> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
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
        pids.insert(pid);
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return pids;
}

std::string ProcessName(long pid) {
  return ReadFirstLine("/proc/" + std::to_string(pid) + "/comm");
}

// Unknown without /sys.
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

}  // namespace tavix::sys
