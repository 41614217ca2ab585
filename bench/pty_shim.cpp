// Lets libserialport open a pseudo-terminal. A pseudo-terminal has no modem
// lines, so TIOCMGET and its kin fail with ENOTTY, and libserialport
// refuses to open a port whose lines it cannot read; answer them as a port
// whose lines are all low. Every other request goes straight to the kernel,
// the library's included.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const long r = ::syscall(SYS_ioctl, fd, request, arg);
  if (r < 0 && errno == ENOTTY) {
    switch (request) {
      case TIOCMGET:
        *static_cast<int*>(arg) = 0;
        return 0;
      case TIOCMSET:
      case TIOCMBIS:
      case TIOCMBIC:
        return 0;
      default:
        break;
    }
  }
  return static_cast<int>(r);
}
