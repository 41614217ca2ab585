// The panel's web server: the page, its JSON API and the live stream of
// samples (server-sent events) over device services that run elsewhere.
// docs/panel.md describes the API.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_service.h"
#include "guard.h"

namespace httplib {
class Server;
}

namespace tavix::panel {

struct ServerSettings {
  std::string address = "127.0.0.1";    // where to listen
  int port = 8080;                      // 0: a free one
  std::vector<std::string> allowHosts;  // further names of this host
  // Set: a token is required even on the loopback (tests); a non-loopback
  // address always gets one.
  bool requireToken = false;
  // Time between two blocks of the live stream: the display's rate.
  std::chrono::milliseconds frame{33};
};

class Server {
 public:
  // The services must outlive the server.
  Server(std::vector<service::DeviceService*> devices, ServerSettings settings);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on a thread of its own. Throws
  // std::runtime_error when the address cannot be bound.
  void Start();
  // Ends every stream and request and stops listening.
  void Stop();

  int port() const { return port_; }
  // The page's address, with the token when there is one:
  // "http://127.0.0.1:8080/".
  std::string url() const;
  const std::string& token() const { return guard_.token; }

 private:
  void Routes();

  std::vector<service::DeviceService*> devices_;
  ServerSettings settings_;
  GuardSettings guard_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace tavix::panel
