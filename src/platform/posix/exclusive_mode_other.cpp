#include <termios.h>

#include "platform/posix/exclusive_mode.h"

namespace tavix::sys {

bool ReadExclusiveMode(int fd, int* set) {
  *set = 1;  // unknown: the mark alone says whether it is ours
  termios tio{};
  return ::tcgetattr(fd, &tio) == 0;
}

bool ExclusiveModeReadable() { return false; }

bool IsPseudoTerminal(int) { return false; }

}  // namespace tavix::sys
