// Terminal set-up, exclusive open, purge, status and close on POSIX. The
// timed reads and writes are in timed_io.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/posix/custom_baud.h"
#include "platform/posix/exclusive_mode.h"
#include "platform/posix/found_mode.h"
#include "platform/posix/port_path.h"
#include "platform/posix/refused_terminal.h"
#include "platform/serial.h"

namespace tavix::sys {
namespace {

struct Speed {
  unsigned rate;
  speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},
    {134, B134},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},
    {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool StandardSpeed(unsigned rate, speed_t* code) {
  for (const Speed& s : kSpeeds) {
    if (s.rate == rate) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

bool CharacterFormat(const LineSettings& line, tcflag_t* cflag) {
  tcflag_t size = 0;
  switch (line.byteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  tcflag_t parity = 0;
  switch (line.parity) {
    case 0:
      break;
    case 1:
      parity = PARENB | PARODD;
      break;
    case 2:
      parity = PARENB;
      break;
    default:
      return false;  // mark and space parity are not portable
  }
  tcflag_t stop = 0;
  switch (line.stopBits) {
    case 0:
      break;
    case 2:
      stop = CSTOPB;
      break;
    default:
      return false;  // 1.5 stop bits do not exist here
  }
  *cflag =
      (*cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | size | parity | stop;
  return true;
}

// A binary line as a Windows COM port always has it: no line editing,
// echo, signals, translation or software flow control; hardware flow
// control stays as the port has it.
void MakeBinary(termios* tio) {
  tio->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                    IXON | IXOFF | IXANY);
  tio->c_oflag &= ~OPOST;
  tio->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio->c_cflag |= CREAD | CLOCAL;
  tio->c_cc[VMIN] = 0;  // reads never block: timed_io waits in poll
  tio->c_cc[VTIME] = 0;
}

}  // namespace

bool DevicePath(const char* name, std::string* path) {
  char buffer[PATH_MAX];
  if (!PortPath(name, std::getenv("TAVIX_PORT_DIR"), RootsFromEnvironment(),
                buffer, sizeof buffer)) {
    return false;
  }
  *path = buffer;
  return true;
}

Handle Open(const char* name) {
  std::string path;
  if (!DevicePath(name, &path)) return kInvalidHandle;
  return OpenPath(path.c_str());
}

Handle OpenPath(const char* path) {
  // O_NONBLOCK: no wait for a carrier; O_NOCTTY: never our controlling
  // terminal; O_CLOEXEC: closed across exec (a forked child keeps it until
  // it closes it or execs).
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidHandle;
  // The lock keeps out everyone who takes it, this process included;
  // the terminal's exclusive mode (TakeExclusiveMode) keeps out every other
  // open but root's.
  if (!::isatty(fd) ||
      RefusalOf(fd, RootsFromEnvironment()) != Refusal::kNone ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kInvalidHandle;
  }
  return fd;
}

ExclusiveMode TakeExclusiveMode(Handle h) {
  ExclusiveMode mode{};
  if (ExclusiveModeReadable()) {
    int set = 0;
    mode.wasSet = ReadExclusiveMode(h, &set) && set != 0;
    mode.pseudoTerminal = IsPseudoTerminal(h);
  }
  if (mode.wasSet) return mode;  // someone else's: theirs to clear
  ::ioctl(h, TIOCEXCL);
  // The mark that this process set it: the descriptor's signal owner (no
  // signal is sent, the descriptor is not in O_ASYNC mode). A forked child
  // shares the descriptor, and the mark, but has a process id of its own.
  ::fcntl(h, F_SETOWN, ::getpid());
  // Before the line is made binary: the close gives this mode back.
  KeepFoundMode(h);
  return mode;
}

bool SetupQueues(Handle, std::uint32_t, std::uint32_t) {
  return true;  // the kernel sizes a terminal's queues itself
}

bool ApplyPortTimeouts(Handle) {
  return true;  // a descriptor keeps no timeouts: timed_io applies them
}

bool GetLine(Handle h, LineSettings* line) {
  if (::tcgetattr(h, &line->native.tio) != 0) return false;
  const tcflag_t c = line->native.tio.c_cflag;
  line->byteSize = (c & CSIZE) == CS5   ? 5
                   : (c & CSIZE) == CS6 ? 6
                   : (c & CSIZE) == CS7 ? 7
                                        : 8;
  line->parity = (c & PARENB) == 0 ? 0 : (c & PARODD) != 0 ? 1 : 2;
  line->stopBits = (c & CSTOPB) != 0 ? 2 : 0;
  line->baudRate = 0;
  const speed_t code = ::cfgetospeed(&line->native.tio);
  for (const Speed& s : kSpeeds) {
    if (s.code == code) line->baudRate = s.rate;
  }
  return true;
}

bool SetLine(Handle h, const LineSettings& line) {
  if (line.baudRate == 0 || line.baudRate > INT_MAX) return false;
  termios tio = line.native.tio;
  MakeBinary(&tio);
  if (!CharacterFormat(line, &tio.c_cflag)) return false;
  speed_t code = B38400;
  const bool standard = StandardSpeed(line.baudRate, &code);
  ::cfsetispeed(&tio, code);
  ::cfsetospeed(&tio, code);
  if (::tcsetattr(h, TCSANOW, &tio) != 0) return false;
  if (!standard) return SetCustomBaud(h, line.baudRate);
  // tcsetattr succeeds when any part was taken: check the speed was.
  termios check{};
  return ::tcgetattr(h, &check) == 0 && ::cfgetospeed(&check) == code &&
         (check.c_cflag & (CSIZE | PARENB | CSTOPB)) ==
             (tio.c_cflag & (CSIZE | PARENB | CSTOPB));
}

bool Purge(Handle h, std::uint32_t flags) {
  // Transfers are synchronous, so there is never one pending to abort.
  const bool rx = (flags & kPurgeRxClear) != 0;
  const bool tx = (flags & kPurgeTxClear) != 0;
  if (!rx && !tx) return true;
  return ::tcflush(h, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

bool ClearError(Handle h, std::uint32_t* errors, QueueCounts* counts) {
  // A terminal keeps no error state that blocks transfers.
  *errors = 0;
  if (counts == nullptr) return true;
  int in = 0;
  int out = 0;
  const bool ok =
      ::ioctl(h, FIONREAD, &in) == 0 && ::ioctl(h, TIOCOUTQ, &out) == 0;
  *counts = QueueCounts{static_cast<std::uint32_t>(in),
                        static_cast<std::uint32_t>(out)};
  return ok;
}

CloseResult Close(Handle h) {
  // A terminal request tells a port from anything else: a terminal answers
  // it, one whose device hung up fails it with EIO, and anything else fails
  // it with ENOTTY (or EBADF, no descriptor at all).
  int exclusive = 0;
  if (!ReadExclusiveMode(h, &exclusive)) {
    if (errno != EIO) return CloseResult::NotAPort;
    exclusive = 0;  // hung up: no mode left to clear
  }
  // A terminal found cooked is not left raw (only by the opener's close).
  RestoreFoundMode(h);
  // Only the process whose open set the mode clears it, else it would
  // outlive us on a pseudo-terminal while its other side stays open.
  if (exclusive != 0 && ::fcntl(h, F_GETOWN) == ::getpid()) {
    ::ioctl(h, TIOCNXCL);
  }
  ::close(h);  // closed even when it reports a failure: the handle is gone
  return CloseResult::Closed;
}

}  // namespace tavix::sys
