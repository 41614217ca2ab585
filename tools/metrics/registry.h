// What a front end's /metrics shows: its devices (the service's link,
// counters, exchange times, queue, alarms and each input's latest value)
// and the front end's own numbers, through a callback. docs/metrics.md
// lists every family. Label values are only the device's short name, the
// channel file's names and units (bounded by its rules) and fixed words.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/channels.h"
#include "metrics/exposition.h"
#include "service/device_service.h"

namespace tavix::metrics {

struct DeviceSource {
  std::string label;  // host::ShortName: "COM3", "ttyUSB0"
  const service::DeviceService* service = nullptr;
  // The inputs its schedule sweeps (host::SweepChannels of them); their
  // latest values are shown when the sweep's layout is theirs.
  std::vector<host::InputChannel> inputs;
};

// Writes the front end's own families; called on the server's thread, so
// it reads only what is safe to read from there (atomics, locked counters).
using OwnMetrics = std::function<void(Exposition&)>;

// A server's connections, as the front ends with clients show them:
// <prefix>_clients (open), <prefix>_connections_total (accepted) and
// <prefix>_refused_connections_total{reason} (closed at once, by a fixed
// reason: "full", "allow", ...).
struct Connections {
  double open = 0;
  std::uint64_t accepted = 0;
  std::vector<std::pair<const char*, std::uint64_t>> refused;
};
void WriteConnections(Exposition& e, const std::string& prefix,
                      const Connections& c);

class Registry {
 public:
  // Before the server starts; the services must outlive it.
  void AddDevice(DeviceSource source);
  void AddOwn(OwnMetrics own);
  // A whole scrape.
  std::string Render() const;

 private:
  std::vector<DeviceSource> devices_;
  std::vector<OwnMetrics> own_;
};

}  // namespace tavix::metrics
