// The panel's web server: the page, its JSON API and the live stream of
// samples (server-sent events) over device services that run elsewhere.
// docs/panel.md describes the API.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "panel/channel_view.h"
#include "panel/guard.h"
#include "service/device_service.h"

namespace httplib {
class Server;
}

namespace tavix::panel {

class Front;
class Recordings;
class PageWatch;
struct Devices;

struct ServerSettings {
  std::string address = "127.0.0.1";    // where to listen
  int port = 8080;                      // 0: a free one
  std::vector<std::string> allowHosts;  // further names of this host
  // Set: a token is required even on the loopback (tests); a non-loopback
  // address always gets one.
  bool requireToken = false;
  // Time between two blocks of the live stream: the display's rate.
  std::chrono::milliseconds frame{33};
  // The inputs' names and units (none: ch<C> in millivolts).
  PanelChannels channels;
  // Per device, the label its recordings are named by ("COM3"); missing
  // ones are "device<N>".
  std::vector<std::string> labels;
  // Where recordings go; empty: DefaultRecordDir(), made when needed.
  std::string recordDir;
  // --safe-after: told of every stream and output command; may be null,
  // must outlive the server.
  PageWatch* watch = nullptr;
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
  // Stops listening at once, ends every stream and request; returns within
  // the reply time (bounds.h) plus a device exchange under way.
  void Stop();

  int port() const { return port_; }
  // The page's address, with the token when there is one:
  // "http://127.0.0.1:8080/".
  std::string url() const;
  const std::string& token() const { return guard_.token; }

 private:
  // Who may talk to the panel (guard.h), and the replies when a handler
  // fails.
  void Guard(httplib::Server& http);

  std::vector<service::DeviceService*> devices_;
  ServerSettings settings_;
  GuardSettings guard_;
  int port_ = 0;
  std::unique_ptr<Front> front_;
  std::unique_ptr<Recordings> recordings_;
  std::unique_ptr<Devices> routes_;
};

}  // namespace tavix::panel
