// The panel's routes: the page's files, the JSON API and the live stream,
// one named handler each (docs/panel.md describes them).
#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "panel/channel_view.h"
#include "service/device_service.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace tavix::panel {

class PageWatch;

class Recordings;

struct Devices {
  std::vector<service::DeviceService*> services;
  // Time between two blocks of the live stream.
  std::chrono::milliseconds frame{33};
  // Set when the panel stops: handlers waiting for a device give up.
  const std::atomic<bool>* stopping = nullptr;
  const PanelChannels* channels = nullptr;
  Recordings* recordings = nullptr;
  // Told of every stream and output command (--safe-after); may be null.
  PageWatch* watch = nullptr;
};

// The index of the device the path's first number names; NotFound past the
// last one.
std::size_t DeviceIndex(const Devices& devices, const httplib::Request& req);

// Registers every route on `http`; `devices` must outlive it.
void AddRoutes(httplib::Server& http, const Devices& devices);

}  // namespace tavix::panel
