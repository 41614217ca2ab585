/*
 * Runs the plugging side of a simulated device: signals and control lines unplug it, plug it in
 * again or power-cycle it. The signal handlers and the stop waiter only write bytes to a pipe; Run
 * polls that pipe and the control input and calls Do on its own thread, so the actions started
 * here never overlap. The pipe and the saved handlers are global, so only one Session may exist at
 * a time.
 */
#include "sim/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tavix::sim {
namespace {

using Clock = std::chrono::steady_clock;

// The handlers' pipe: each signal is one byte naming its action (a write
// is safe in a handler), read by Session::Run.
int gSignalPipe[2] = {-1, -1};

// gOld is indexed like this table. The bytes must differ from each other and from kStopByte, as
// Run tells the actions apart by them alone.
constexpr struct {
  int signal;
  char byte;
  PlugAction::Kind kind;
} kSignals[] = {{SIGUSR1, 'u', PlugAction::Kind::kUnplug},
                {SIGUSR2, 'r', PlugAction::Kind::kReplug},
                {SIGHUP, 'p', PlugAction::Kind::kPowerCycle}};
constexpr char kStopByte = 's';

struct sigaction gOld[std::size(kSignals)];

extern "C" void OnPlugSignal(int sig) {
  // write may change errno, which the interrupted code could be about to read. The pipe is
  // non-blocking, so a full one loses the byte instead of hanging the handler.
  const int saved = errno;
  for (const auto& s : kSignals) {
    if (s.signal == sig) {
      [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &s.byte, 1);
    }
  }
  errno = saved;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void Refuse(const std::string& why) {
  std::fprintf(stderr, "tavix-sim: %s\n", why.c_str());
}

// The control FIFO, made when missing; true in `made` when it was.
int OpenFifo(const std::string& path, bool& made) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(path);
    if (::mkfifo(path.c_str(), 0600) != 0) Fail(path);
    made = true;
  } else if (!S_ISFIFO(st.st_mode)) {
    throw std::runtime_error(path + ": exists and is not a FIFO");
  }
  // Read and write: the FIFO never reads as ended when a writer closes it,
  // so that the next `echo unplug > FIFO` is heard as well.
  const int fd =
      ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // unlink may overwrite errno, which Fail reads. The FIFO must go here, since a constructor
    // that throws leaves no destructor run to remove it.
    const int e = errno;
    if (made) ::unlink(path.c_str());
    errno = e;
    Fail(path);
  }
  return fd;
}

}  // namespace

Session::Session(Device& device, SessionOptions options)
    : device_(device), options_(std::move(options)) {
  if (options_.control == "-") {
    control_ = STDIN_FILENO;
  } else if (!options_.control.empty()) {
    control_ = OpenFifo(options_.control, madeFifo_);
  }
  // The pipe must exist before the handlers that write to it. SA_RESTART spares other blocking
  // calls, but poll still returns EINTR, which Run allows for.
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
  struct sigaction action {};
  action.sa_handler = OnPlugSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i].signal, &action, &gOld[i]);
  }
}

Session::~Session() {
  // The old handlers go back before the pipe closes, or a late signal would write to a closed or
  // reused descriptor.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i].signal, &gOld[i], nullptr);
  }
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
  if (control_ >= 0 && control_ != STDIN_FILENO) ::close(control_);
  if (madeFifo_) ::unlink(options_.control.c_str());
}

void Session::Run(const host::StopSignal& stop) {
  // The stop signal wakes the loop through the same pipe.
  std::thread waiter([&stop] {
    stop.Wait();
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &kStopByte, 1);
  });
  for (bool stopping = false; !stopping;) {
    // The stop is also looked at every kRecheck, should its byte come late.
    constexpr long long kRecheck = 200;
    if (stop.Requested()) break;
    int timeout = static_cast<int>(kRecheck);
    if (replugDue_) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a timeout of 0. With
      // 1500 ms left the wait is cut to 200, and a passed deadline gives 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *replugDue_ - Clock::now());
      timeout =
          static_cast<int>(std::clamp<long long>(left.count(), 0, kRecheck));
    }
    pollfd p[2] = {{gSignalPipe[0], POLLIN, 0}, {control_, POLLIN, 0}};
    const int ready = ::poll(p, control_ >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if ((p[0].revents & POLLIN) != 0) {
      char bytes[16];
      const ssize_t n = ::read(gSignalPipe[0], bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == kStopByte) stopping = true;
        for (const auto& s : kSignals) {
          // Actions read ahead of the stop byte are still done; those after it are not.
          if (!stopping && s.byte == bytes[i]) Do({s.kind, std::nullopt});
        }
      }
    }
    // A closed pipe may report POLLHUP without POLLIN. ReadControl must then run to see the end
    // and drop control_, or poll would keep returning at once.
    if (!stopping && control_ >= 0 &&
        (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ReadControl();
    }
    if (!stopping && replugDue_ && Clock::now() >= *replugDue_) {
      Do({PlugAction::Kind::kReplug, std::nullopt});
    }
  }
  // The waiter uses both `stop` and the pipe, so Run must not return before it ends.
  waiter.join();
}

void Session::ReadControl() {
  char bytes[512];
  // One read per round: standard input is not made non-blocking here, so a second read could stall
  // the loop and hold up the signals.
  const ssize_t n = ::read(control_, bytes, sizeof bytes);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    control_ = -1;  // standard input ended: no more control, still running
    return;
  }
  for (const ControlLines::Line& line :
       lines_.Feed(bytes, static_cast<std::size_t>(n))) {
    if (line.tooLong) {
      Refuse("control: a line longer than " +
             std::to_string(ControlLines::kMaxLine) + " bytes, ignored: \"" +
             Printable(line.text) + "\"");
      continue;
    }
    try {
      Do(ParseControlLine(line.text));
    } catch (const std::invalid_argument& e) {
      Refuse(std::string("control: ") + e.what());
    }
  }
}

// Exceptions from the device end here: one leaving Run would destroy the waiter thread unjoined,
// which calls std::terminate.
void Session::Do(const PlugAction& action) {
  try {
    switch (action.kind) {
      case PlugAction::Kind::kUnplug:
        if (!device_.Unplug()) {
          Refuse("unplug: already unplugged");
          return;
        }
        Say("unplugged");
        if (options_.replugAfter) {
          replugDue_ = Clock::now() + *options_.replugAfter;
        }
        return;
      case PlugAction::Kind::kReplug: {
        // Cleared before Plug, so that a timed replug that throws is not tried again every round.
        replugDue_.reset();
        const auto id = action.deviceId ? action.deviceId : options_.replugId;
        if (!device_.Plug(id)) {
          Refuse("replug: already plugged in");
          return;
        }
        Say("plugged in " + device_.path());
        return;
      }
      case PlugAction::Kind::kPowerCycle:
        device_.PowerCycle();
        Say("power-cycled");
        return;
    }
  } catch (const std::exception& e) {
    // The device stays as it was (a failed replug: unplugged).
    Refuse(e.what());
  }
}

}  // namespace tavix::sim
