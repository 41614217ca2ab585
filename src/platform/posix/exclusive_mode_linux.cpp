#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include "platform/posix/exclusive_mode.h"

namespace tavix::sys {
namespace {

// Device numbers of the slave sides of pseudo-terminals (the kernel's
// devices.txt): Unix 98 ones, and the legacy BSD ones.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kLegacyPtySlaveMajor = 3;

}  // namespace

bool ReadExclusiveMode(int fd, int* set) {
  return ::ioctl(fd, TIOCGEXCL, set) == 0;
}

bool ExclusiveModeReadable() { return true; }

bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return (m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast) ||
         m == kLegacyPtySlaveMajor;
}

}  // namespace tavix::sys
