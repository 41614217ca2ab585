// Ctrl-C (SIGINT) and SIGTERM as a request to stop, for the subcommands
// that run on: they check Requested() between device calls, so that what
// was written stays written and the port is closed as usual.
#pragma once

namespace tavix::cli {

// While one exists, SIGINT and SIGTERM only set the request; the handlers
// before it come back when it ends.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  static bool Requested();
};

}  // namespace tavix::cli
