// The Modbus TCP server: libmodbus's TCP context for every connection's
// answers (modbus_reply, modbus_reply_exception), around it our own accept
// loop for who may connect and how many, our own reading of each request
// with a deadline for the whole frame, and a thread per connection, so
// that a slow or silent client holds up nobody else.
//
// Bounds: at most `maxClients` connections, and `maxPerAddress` of them
// from one client address (more are accepted and closed at once, logged);
// one request read and answered at a time per connection (a frame's 260
// bytes); a connection that sends nothing for `idleTimeout`, does not send
// a whole frame within `frameTimeout` of its first byte or does not take
// its reply within `sendTimeout` is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/allow.h"
#include "modbus/handler.h"

namespace tavix::modbus {

using Log = std::function<void(const std::string&)>;

struct ServerSettings {
  std::string host = "127.0.0.1";
  int port = 1502;  // 0: any free port
  // Who may connect; empty: anyone, allowed on a loopback address only.
  std::vector<host::Network> allow;
  int maxClients = 64;
  // Connections from one address at once: one host cannot take every slot.
  int maxPerAddress = 16;
  std::chrono::milliseconds idleTimeout{60000};
  std::chrono::milliseconds frameTimeout{1000};
  std::chrono::milliseconds sendTimeout{5000};
  // Called for every request, before it is answered (--comm-timeout).
  std::function<void()> onRequest;
};

// Connections counted since the start, for the log and tests.
struct ServerCounters {
  std::uint64_t accepted = 0;
  std::uint64_t refusedFull = 0;      // above maxClients
  std::uint64_t refusedAllow = 0;     // not in the allow list
  std::uint64_t refusedShare = 0;     // above maxPerAddress
  std::uint64_t closedMalformed = 0;  // a frame that is not Modbus TCP
  std::uint64_t closedLate = 0;       // a frame not whole in frameTimeout
  int open = 0;
};

class Server {
 public:
  // Listens at once and serves from its own threads. Throws
  // std::invalid_argument for an address that is no IPv4 address, or is
  // not loopback while nothing is allowed; std::runtime_error when it
  // cannot be listened on.
  Server(ServerSettings settings, const Handler& handler, Log log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:1502", the port the system gave for port 0.
  std::string address() const;
  ServerCounters counters() const;
  // Closes the listening socket and every connection and waits for their
  // threads (each finishes the device exchange it waits for, if any).
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::uint32_t address = 0;  // the client's, host order
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void Accept();
  void Serve(Connection* c);
  enum class Received { kFrame, kNothing, kLate };
  // One request frame into `frame` (a frame's most); kNothing when the
  // connection closed or stayed idle, kLate when the frame came too slowly.
  Received Receive(int fd, std::uint8_t* frame, std::size_t* length) const;
  void Reap(bool all);
  void Wake();
  void Note(const std::string& line);  // logged, at most a few a second

  const ServerSettings settings_;
  const Handler& handler_;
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

}  // namespace tavix::modbus
