// Devices told apart by the file they resolve to: a link and its target,
// two links to one device, are one device.
#include <sys/stat.h>

#include "platform/port_list.h"

namespace tavix::sys {

bool DeviceExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return a == b;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tavix::sys
