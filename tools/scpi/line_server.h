// A server of text lines over TCP: who may connect (--allow, loopback
// without it), how many at once, a thread per connection so that a slow or
// silent client holds up nobody else, and each line handed to the
// connection's client, whose reply goes back followed by a newline.
//
// Bounds: at most `maxClients` connections (more are accepted and closed at
// once, logged); a line of at most `maxLine` bytes (a longer one is dropped
// up to its newline and reported to the client, the connection lives); a
// connection that sends nothing for `idleTimeout`, or does not take its
// reply within `sendTimeout`, is closed. A client refused holds no thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/allow.h"

namespace tavix::scpi {

using Log = std::function<void(const std::string&)>;

// What one connection does with its lines; used by its thread alone.
class LineClient {
 public:
  virtual ~LineClient() = default;
  // The reply to a line (without its newline), sent with one; none when
  // empty.
  virtual std::string Line(std::string_view line) = 0;
  // A line longer than the bound was dropped.
  virtual void Overrun() = 0;
  // What to log when the connection closes; empty: nothing.
  virtual std::string Closing() = 0;
};

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 5025;  // 0: any free port
  // Who may connect; empty: anyone, allowed on a loopback address only.
  std::vector<host::Network> allow;
  int maxClients = 16;
  std::size_t maxLine = 1024;
  std::chrono::milliseconds idleTimeout{300000};
  std::chrono::milliseconds sendTimeout{5000};
};

struct ServerCounters {
  std::uint64_t accepted = 0;
  std::uint64_t refusedFull = 0;   // above maxClients
  std::uint64_t refusedAllow = 0;  // not in the allow list
  int open = 0;
};

class LineServer {
 public:
  using NewClient = std::function<std::unique_ptr<LineClient>()>;
  // Listens at once and serves from its own threads. Throws
  // std::invalid_argument for an address that is no IPv4 address, or is
  // not loopback while nothing is allowed; std::runtime_error when it
  // cannot be listened on.
  LineServer(ServerSettings settings, NewClient newClient, Log log);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // "127.0.0.1:5025", the port the system gave for port 0.
  std::string address() const;
  ServerCounters counters() const;
  // Closes the listening socket and every connection and waits for their
  // threads (each finishes the line it is running).
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void Accept();
  void Serve(Connection* c);
  void Reap(bool all);
  void Wake();
  void Note(const std::string& line);  // logged, at most a few a second

  const ServerSettings settings_;
  const NewClient newClient_;
  const Log log_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // counters_, the log's throttle
  ServerCounters counters_;
  std::chrono::steady_clock::time_point throttleStart_{};
  int throttleLines_ = 0;
  std::uint64_t throttled_ = 0;

  std::list<std::unique_ptr<Connection>> connections_;  // acceptor only
  std::thread acceptor_;
};

}  // namespace tavix::scpi
