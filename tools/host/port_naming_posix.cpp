/*
 * Words the POSIX help on port numbers and decides whether two paths lead to one device file. The
 * numbering help reads TAVIX_PORT_DIR at the time of the call and takes an empty value as unset.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "host/port_list.h"

namespace tavix::host {

std::string PortNumberingHelp() {
  const char* dir = std::getenv("TAVIX_PORT_DIR");
  if (dir != nullptr && *dir != '\0') {
    return std::string("Port numbers: port n opens ") + dir +
           "/COMn (TAVIX_PORT_DIR is set).";
  }
  return "Port numbers: port n opens /dev/tavix/COMn where tavix ports "
         "assign made it, else /dev/ttyS(n-1), never the kernel's console; "
         "with TAVIX_PORT_DIR set, the file COMn in that folder.";
}

std::string PortAssignHelp() {
  return "Give an adapter a number that stays: tavix ports assign N DEVICE";
}

std::string PortOptionHelp() {
  return "serial port number n: the link $TAVIX_PORT_DIR/COMn when that "
         "variable is set, else /dev/tavix/COMn where tavix ports assign "
         "made it, else /dev/ttyS(n-1) (on Windows COMn)";
}

std::string DeviceOptionHelp() {
  return "serial device file, e.g. /dev/ttyUSB0";
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // stat, unlike lstat, follows links, so a link compares as its target. The inode needs the
  // device number beside it, since inodes are unique only within one file system.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return a == b;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tavix::host
