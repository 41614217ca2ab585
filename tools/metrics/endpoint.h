// The HTTP endpoint a scraper reads: GET /metrics, answered with a body the
// caller renders, on a thread of its own that polls every connection, so a
// slow or silent client holds a buffer and no thread.
//
// Bounds (docs/metrics.md): at most kConnections at once (a further one is
// accepted and closed at once); a request head of at most kRequestBytes
// (431 beyond); kConnectionTime from accept to the reply's last byte (the
// connection is closed after it); one request per connection (Connection:
// close). Who may connect: loopback only, unless `allow` names networks,
// which a non-loopback address needs. Stop() returns at once: nothing
// waits but the poll, woken by it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/allow.h"

namespace tavix::metrics {

inline constexpr std::size_t kConnections = 16;
inline constexpr std::size_t kRequestBytes = 8192;
inline constexpr std::chrono::seconds kConnectionTime{5};

struct EndpointSettings {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free one
  std::vector<host::Network> allow;
};

// "ADDRESS:PORT" as --metrics takes it; throws std::invalid_argument naming
// `option`.
EndpointSettings ParseListen(const std::string& option,
                             const std::string& text);

class Endpoint {
 public:
  using Render = std::function<std::string()>;
  using Log = std::function<void(const std::string&)>;
  // Listens at once. Throws std::invalid_argument for an address that is
  // no IPv4 address or not loopback without `allow`; std::runtime_error
  // when it cannot be bound.
  Endpoint(EndpointSettings settings, Render render, Log log);
  ~Endpoint();  // Stop()
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // "http://127.0.0.1:9100/metrics", with the port the system gave.
  std::string url() const;
  void Stop();

 private:
  struct Connection;
  void Loop();
  void Accept(std::vector<Connection>& connections);
  // False when the connection is done with.
  bool Read(Connection& c);
  bool Write(Connection& c);
  std::string Reply(const std::string& head);

  const EndpointSettings settings_;
  const Render render_;
  const Log log_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tavix::metrics
