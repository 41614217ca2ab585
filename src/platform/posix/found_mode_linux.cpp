// The noted mode lives in the descriptor's I/O signal number (F_SETSIG),
// which takes effect only in O_ASYNC mode, never set on a port: 1 plus one
// bit per flag, so that 0, the number every descriptor starts with, means
// nothing noted. A forked child shares it; the close restores only in the
// process whose open noted it (the descriptor's owner, see TakeExclusiveMode).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

#include "platform/posix/found_mode.h"

namespace tavix::sys {
namespace {

struct Flag {
  tcflag_t termios::*field;
  tcflag_t bit;
};

// The flags that make a terminal cooked; six, as the largest signal number
// (64) leaves room for six bits above the 1.
constexpr Flag kFlags[] = {
    {&termios::c_lflag, ICANON}, {&termios::c_lflag, ECHO},
    {&termios::c_lflag, ISIG},   {&termios::c_lflag, IEXTEN},
    {&termios::c_oflag, OPOST},  {&termios::c_iflag, ICRNL},
};

}  // namespace

void KeepFoundMode(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  int bits = 0;
  for (std::size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
    if ((tio.*kFlags[i].field & kFlags[i].bit) != 0) bits |= 1 << i;
  }
  ::fcntl(fd, F_SETSIG, 1 + bits);
}

void RestoreFoundMode(int fd) {
  const int noted = ::fcntl(fd, F_GETSIG);
  if (noted <= 0 || ::fcntl(fd, F_GETOWN) != ::getpid()) return;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  const int bits = noted - 1;
  for (std::size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i) {
    tcflag_t& field = tio.*kFlags[i].field;
    field =
        (bits & (1 << i)) != 0 ? field | kFlags[i].bit : field & ~kFlags[i].bit;
  }
  ::tcsetattr(fd, TCSANOW, &tio);
  ::fcntl(fd, F_SETSIG, 0);
}

}  // namespace tavix::sys
