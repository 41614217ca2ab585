// SIGINT (Ctrl-C) and SIGTERM as a request to stop, the one way every
// program here stops: a front end waits for it and then shuts down in
// order; a subcommand that runs on checks it between device calls, so that
// what was written stays written and the port is closed as usual.
//
//   const StopSignal stop;
//   ... start the workers ...
//   stop.Wait();  // or: while (!stop.Requested()) { one step }
#pragma once

#include <signal.h>

#include <chrono>

namespace tavix::host {

// While one exists, SIGINT and SIGTERM only set the request, whichever
// thread takes them (a blocking call there may return early with EINTR, as
// it may for any signal); the handlers before it come back when it ends.
// One at a time.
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
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace tavix::host
