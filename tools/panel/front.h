// The panel's HTTP front: its own listening socket and one thread that
// reads every connection's request whole within a deadline and the bounds
// of bounds.h, before the HTTP library parses and routes it on a worker
// thread (or, for a live stream, on a stream thread of its own). So a slow
// or hostile sender holds a bounded buffer and no thread, streams never take
// the threads that answer requests, and Stop() ends within a bounded time.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "panel/bounds.h"

namespace tavix::panel {

struct FrontTimes {
  std::chrono::steady_clock::duration request = bounds::kRequestTime;
  std::chrono::steady_clock::duration reply = bounds::kReplyTime;
  std::chrono::steady_clock::duration event = bounds::kEventTime;
};

// Routes, pre-routing, error and exception handlers are registered on it as
// on any httplib::Server; its own listen functions are not used.
class Front : public httplib::Server {
 public:
  explicit Front(FrontTimes times = {});
  ~Front() override;  // Stop()
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Binds `address` at `port` (0: a free one) and returns the port. Throws
  // std::runtime_error with the system's reason ("Address already in use").
  // No SO_REUSEPORT: a second panel on one address fails here.
  int Listen(const std::string& address, int port);
  // Starts reading and serving on threads of its own.
  void Start();
  // Closes the listening socket at once, drops the connections being read,
  // ends every stream and reply under way; returns when the threads have
  // ended: within the reply time plus what a handler waits for.
  void Stop();
  // Set from Stop() on: handlers that wait look at it.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  class Pool;
  struct Reading;

  void ReadLoop();
  // The request is whole, or the connection is answered and dropped.
  bool Check(Reading& r);
  void Answer(Reading& r, int status, const std::string& reason);
  void Serve(int fd, std::string request, bool stream);

  FrontTimes times_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> streams_;
};

}  // namespace tavix::panel
