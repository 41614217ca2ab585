#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <stdexcept>

#include "stop_signal/stop_signal.h"

namespace tavix::host {
namespace {

// The handler's state: a flag, and a pipe it writes a byte to so that
// waiters wake (write() is safe in a handler; a condition variable is not).
std::atomic<bool> gRequested{false};
int gWake[2] = {-1, -1};
// The handlers before the one StopSignal, given back when it ends.
struct sigaction gOldInt {};
struct sigaction gOldTerm {};
struct sigaction gOldPipe {};
bool gPipeIgnored = false;

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  gRequested.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gWake[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignal::StopSignal(BrokenPipe brokenPipe) {
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the stop signal's pipe");
  }
  gRequested.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gOldInt);
  sigaction(SIGTERM, &action, &gOldTerm);
  sigaction(SIGPIPE, nullptr, &gOldPipe);
  gPipeIgnored = brokenPipe == BrokenPipe::kIgnored;
  if (gPipeIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

StopSignal::~StopSignal() {
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
  // Ignored, it stays so: what a server writes once it has stopped (its
  // summary, why it failed) fails as a write too, never ends it.
  if (!gPipeIgnored) sigaction(SIGPIPE, &gOldPipe, nullptr);
  ::close(gWake[0]);
  ::close(gWake[1]);
  gWake[0] = gWake[1] = -1;
}

bool StopSignal::Requested() const { return gRequested.load(); }

void StopSignal::Wait() const {
  while (!WaitFor(std::chrono::milliseconds(INT_MAX))) {
  }
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const {
  // The byte stays in the pipe, so that every waiter sees it. The flag is
  // looked at again at least every kRecheck: a handler that runs late (a
  // sanitizer defers handlers to its own points) is still seen in time.
  constexpr long long kRecheck = 100;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!gRequested.load()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{gWake[0], POLLIN, 0};
    ::poll(&p, 1,
           static_cast<int>(std::min<long long>(left.count(), kRecheck)));
  }
  return true;
}

}  // namespace tavix::host
