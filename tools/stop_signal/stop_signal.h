// SIGINT (Ctrl-C) and SIGTERM as a request to stop (on Windows the console's
// Ctrl-C, Ctrl-Break and close events), the one way every program here
// stops: a front end waits for it and then shuts down in order; a subcommand
// that runs on checks it between device calls, so that what was written stays
// written and the port is closed as usual.
//
//   const StopSignal stop;
//   ... start the workers ...
//   stop.Wait();  // or: while (!stop.Requested()) { one step }
#pragma once

#include <chrono>

namespace tavix::host {

// What a reader that is gone (`tavix ... | head`) does to the program while
// a StopSignal exists. Unchanged, a subcommand ends as any program does
// (SIGPIPE); ignored, a server carries on serving and the write fails with
// EPIPE instead: no client can end it by having it write a line nobody
// reads. Every front end ignores it, to the end of the program: its
// summary or its failure written after the stop fails as a write too, and
// the tool's exit status says so.
enum class BrokenPipe { kUnchanged, kIgnored };

// While one exists, SIGINT and SIGTERM only set the request, whichever
// thread takes them (a blocking call there may return early with EINTR, as
// it may for any signal); the handlers before it come back when it ends.
// One at a time. stop_signal_posix.cpp and stop_signal_win32.cpp are the
// two platforms' ways.
class StopSignal {
 public:
  explicit StopSignal(BrokenPipe brokenPipe = BrokenPipe::kUnchanged);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool Requested() const;
  // Returns once a stop is requested.
  void Wait() const;
  // Returns true once a stop is requested, false after `timeout` without.
  bool WaitFor(std::chrono::milliseconds timeout) const;
};

}  // namespace tavix::host
