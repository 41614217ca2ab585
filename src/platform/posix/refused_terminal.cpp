/*
 * Decides whether a terminal is one the library must not open, and words the reason. A device
 * number is compared with those of known device files, first for the console, then the caller's
 * own terminal, then the multiplexer. With an open descriptor, that comparison runs first, and
 * questions only a descriptor can answer follow when it finds nothing. Nothing is kept between
 * calls.
 */
#include "platform/posix/refused_terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace tavix::sys {
namespace {

// stat follows links, so a link to the device matches too. A path that is missing or no character
// device matches nothing, as st_rdev counts only for device files.
bool IsDevice(const std::string& path, dev_t device) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == device;
}

bool IsConsole(dev_t device, const SystemRoots& roots) {
  const SystemRoots system;
  std::vector<std::string> names = {"console", "tty0"};
  for (const SystemRoots* r : {&system, &roots}) {
    for (const std::string& name : ConsoleNames(*r)) names.push_back(name);
  }
  // Names gathered from both trees are looked up in both device folders, so a console named in one
  // tree is also found in the other.
  for (const std::string* dev : {&system.dev, &roots.dev}) {
    for (const std::string& name : names) {
      if (IsDevice(*dev + "/" + name, device)) return true;
    }
  }
  return false;
}

bool IsOwnTerminal(dev_t device, const SystemRoots& roots) {
  // /dev/tty has a device number of its own, whichever terminal it opens.
  if (IsDevice(SystemRoots().dev + "/tty", device) ||
      IsDevice(roots.dev + "/tty", device)) {
    return true;
  }
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    // A closed or redirected stream is passed over: with stdin from a file, stdout or stderr can
    // still give the terminal away.
    if (::isatty(stream) != 0 && ::fstat(stream, &st) == 0 &&
        S_ISCHR(st.st_mode) && st.st_rdev == device) {
      return true;
    }
  }
  return false;
}

bool IsMultiplexer(dev_t device, const SystemRoots& roots) {
  for (const std::string& dev : {SystemRoots().dev, roots.dev}) {
    if (IsDevice(dev + "/ptmx", device) ||
        IsDevice(dev + "/pts/ptmx", device)) {
      return true;
    }
  }
  return false;
}

// The multiplexer's side of a pseudo-terminal, however it was opened: it
// answers the request for the number of its other side.
bool IsPseudoTerminalMaster(int fd) {
#if defined(TIOCGPTN)
  unsigned number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
#elif defined(TIOCPTYGNAME)
  char name[128];
  return ::ioctl(fd, TIOCPTYGNAME, name) == 0;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

Refusal RefusalOfDevice(dev_t device, const SystemRoots& roots) {
  // The first match wins: a program run on the console itself gets kConsole, not kOwnTerminal.
  if (IsConsole(device, roots)) return Refusal::kConsole;
  if (IsOwnTerminal(device, roots)) return Refusal::kOwnTerminal;
  if (IsMultiplexer(device, roots)) return Refusal::kMultiplexer;
  return Refusal::kNone;
}

Refusal RefusalOf(int fd, const SystemRoots& roots) {
  struct stat st {};
  // kNone here means only that no rule applied; OpenPath checks isatty before it asks.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return Refusal::kNone;
  const Refusal byNumber = RefusalOfDevice(st.st_rdev, roots);
  if (byNumber != Refusal::kNone) return byNumber;
  // A terminal tells its session only to the processes it is the
  // controlling terminal of.
  const pid_t session = ::tcgetsid(fd);
  // Without the test for -1, two failed calls would compare equal and refuse the port.
  if (session != -1 && session == ::getsid(0)) return Refusal::kOwnTerminal;
  if (IsPseudoTerminalMaster(fd)) return Refusal::kMultiplexer;
  return Refusal::kNone;
}

std::string RefusalReason(Refusal refusal) {
  switch (refusal) {
    case Refusal::kConsole:
      return "the kernel's console: the library never opens it, as its "
             "command frames would go to the console";
    case Refusal::kOwnTerminal:
      return "this program's own terminal: the library never opens it, as "
             "the port's binary line settings would leave it unusable";
    case Refusal::kMultiplexer:
      return "not a serial port: it is the multiplexer's side of a "
             "pseudo-terminal (each open of /dev/ptmx makes a new one, with "
             "nothing behind it); a program that offers a pseudo-terminal "
             "names its other side, /dev/pts/N";
    case Refusal::kNone:
      break;
  }
  return std::string();
}

}  // namespace tavix::sys
