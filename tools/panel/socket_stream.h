// The HTTP library's view of one connection whose request has already been
// read whole (intake.h): reads come from those bytes, never from the
// socket, and writes give up at a deadline or when the panel stops.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

namespace tavix::panel {

class SocketStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  // `perWrite`: each write gets `time` anew (a stream's events); otherwise
  // every write together must end within `time` (a reply).
  SocketStream(int fd, std::string request, const std::atomic<bool>& stopping,
               Clock::duration time, bool perWrite);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Waits until the socket takes more or `until` passes; false then, or
  // when the panel stops or the peer is gone.
  bool WaitWritable(Clock::time_point until) const;

  int fd_;
  std::string request_;
  std::size_t read_ = 0;
  const std::atomic<bool>& stopping_;
  Clock::duration time_;
  bool perWrite_;
  Clock::time_point deadline_;
};

}  // namespace tavix::panel
