// On POSIX the rest of the line block is the terminal's termios.
#pragma once

#include <termios.h>

namespace tavix::sys {

struct NativeLine {
  termios tio;
};

}  // namespace tavix::sys
