// SIGINT (Ctrl-C) and SIGTERM as a request to stop, the one way every
// program here stops: a front end waits for it and then shuts down in
// order; a subcommand that runs on checks it between device calls, so that
// what was written stays written and the port is closed as usual.
//
//   StopSignal stop;  // before any thread starts: they inherit its mask
//   ... start the workers ...
//   stop.Wait();      // or: while (!stop.Requested()) { one step }
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavix::host {

// While one exists, SIGINT and SIGTERM only set the request: they are
// blocked in the thread that made it and in every thread started after,
// and taken by a watching thread. The mask before it comes back when it
// ends. One at a time.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool Requested() const;
  // Returns once a stop is requested.
  void Wait() const;
  // Returns true once a stop is requested, false after `timeout` without.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  void Watch();

  sigset_t signals_;
  sigset_t oldMask_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool requested_ = false;
  bool closing_ = false;
  std::thread watcher_;
};

}  // namespace tavix::host
