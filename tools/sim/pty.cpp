#include "sim/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tavix::sim {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Pty::Pty() { Open(); }

void Pty::Reopen() {
  HangUp();
  Open();
}

void Pty::Open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    const int e = errno;
    ::close(master_);
    master_ = -1;
    errno = e;
    Fail("pseudo-terminal set-up");
  }
  slavePath_ = name;
  slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveHold_ < 0) {
    const int e = errno;
    ::close(master_);
    master_ = -1;
    errno = e;
    Fail("open pseudo-terminal slave");
  }
  // Raw from the start: a port opened before the library's own set-up
  // must not echo a command frame back to the device.
  termios tio{};
  ::tcgetattr(slaveHold_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slaveHold_, TCSANOW, &tio);
}

Pty::~Pty() { HangUp(); }

void Pty::HangUp() {
  // The held slave first: once the master closes, the port sees the
  // hang-up, and by then nothing of the device may be left open.
  if (slaveHold_ >= 0) ::close(slaveHold_);
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  slaveHold_ = -1;
}

}  // namespace tavix::sim
