// The serial driver's low-latency flag, which FTDI's driver turns into a
// 1 ms latency timer instead of 16 ms. Pseudo-terminals and other drivers
// without serial settings answer TIOCGSERIAL with an error: nothing to do.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/serial.h"

namespace tavix::sys {

// O_APPEND on the open file description marks a port whose flag we turned
// on, so that the close knows to turn it off again: the handle is all the
// state there is, and terminal writes ignore O_APPEND. The descriptor's
// signal owner names the process that did (no signal is ever sent: the
// descriptor is not in O_ASYNC mode): a forked child shares the descriptor
// and its flags, and its close must leave the parent's port as it is.
bool EnterLowLatency(Handle h) {
  serial_struct ss{};
  if (::ioctl(h, TIOCGSERIAL, &ss) != 0) return false;
  if ((ss.flags & ASYNC_LOW_LATENCY) != 0) return true;  // someone's setting
  ss.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(h, TIOCSSERIAL, &ss) != 0) return false;
  const int status = ::fcntl(h, F_GETFL);
  if (status < 0 || ::fcntl(h, F_SETFL, status | O_APPEND) != 0 ||
      ::fcntl(h, F_SETOWN, ::getpid()) != 0) {
    // Unmarked, the close would leave it on: take it back now.
    if (status >= 0) ::fcntl(h, F_SETFL, status);
    ss.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(h, TIOCSSERIAL, &ss);
    return false;
  }
  return true;
}

void LeaveLowLatency(Handle h) {
  const int status = ::fcntl(h, F_GETFL);
  if (status < 0 || (status & O_APPEND) == 0) return;
  if (::fcntl(h, F_GETOWN) != ::getpid()) return;  // the opener's to undo
  serial_struct ss{};
  if (::ioctl(h, TIOCGSERIAL, &ss) != 0) return;  // not a port of ours
  ss.flags &= ~ASYNC_LOW_LATENCY;
  ::ioctl(h, TIOCSSERIAL, &ss);
  ::fcntl(h, F_SETFL, status & ~O_APPEND);
}

}  // namespace tavix::sys
