/*
 * Blocks SIGINT and SIGTERM and lets a watcher thread collect them with sigwait, turning them into
 * a flag that callers poll or wait on. No signal handler runs, so the watcher may use an ordinary
 * mutex and condition variable.
 */
#include "stop_signal.h"

#include <pthread.h>

namespace tavix::host {

StopSignal::StopSignal() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  // This precedes the watcher's start so that it inherits the blocked mask, which sigwait relies
  // on.
  pthread_sigmask(SIG_BLOCK, &signals_, &oldMask_);
  watcher_ = std::thread([this] { Watch(); });
}

StopSignal::~StopSignal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the wake-up signal, so that the watcher does not take that signal for a stop
    // request.
    closing_ = true;
  }
  // Wakes the watcher's sigwait; it sees closing_ and ends.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  // The mask is per thread, so the object must end on the thread that made it.
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
}

void StopSignal::Watch() {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals_, &signal) != 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    requested_ = true;
    changed_.notify_all();
  }
}

bool StopSignal::Requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

void StopSignal::Wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return requested_; });
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

}  // namespace tavix::host
