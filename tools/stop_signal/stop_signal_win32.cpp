// The stop signal on Windows: the console's control events. Ctrl-C and
// Ctrl-Break only set the request; for the console closing, the user logging
// off or the machine shutting down, Windows ends the process once the
// handler returns, so the handler waits (a bounded time) for the program to
// finish in order first.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>

#include "stop_signal/stop_signal.h"

namespace tavix::host {
namespace {

// Windows gives a handler of a close event 5 s before it ends the process.
constexpr DWORD kCloseGraceMs = 4000;

std::atomic<bool> gRequested{false};

// Manual-reset events, made once and never closed: a handler thread may
// still wait on them after the StopSignal ended. `wake` wakes the waiters;
// `ended` tells a handler of a close event that the StopSignal is gone.
struct Events {
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

const Events& TheEvents() {
  static const Events events;
  return events;
}

BOOL WINAPI OnControlEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gRequested.store(true);
      SetEvent(TheEvents().wake);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gRequested.store(true);
      SetEvent(TheEvents().wake);
      WaitForSingleObject(TheEvents().ended, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

StopSignal::StopSignal(BrokenPipe) {  // Windows has no SIGPIPE
  const Events& events = TheEvents();
  if (events.wake == nullptr || events.ended == nullptr) {
    throw std::runtime_error("cannot make the stop signal's events");
  }
  gRequested.store(false);
  ResetEvent(events.wake);
  ResetEvent(events.ended);
  if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
    throw std::runtime_error("cannot install the console control handler");
  }
}

StopSignal::~StopSignal() {
  SetConsoleCtrlHandler(OnControlEvent, FALSE);
  SetEvent(TheEvents().ended);
}

bool StopSignal::Requested() const { return gRequested.load(); }

void StopSignal::Wait() const {
  while (!WaitFor(std::chrono::milliseconds(INT_MAX))) {
  }
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const {
  // The event stays set, so that every waiter sees it.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!gRequested.load()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    WaitForSingleObject(
        TheEvents().wake,
        static_cast<DWORD>(std::min<long long>(
            left.count(), static_cast<long long>(INFINITE - 1))));
  }
  return true;
}

}  // namespace tavix::host
