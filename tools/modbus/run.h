// `tavix modbus`: the devices on this machine, each with its device
// service, served over Modbus TCP until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/exit_codes.h"
#include "host/line_log.h"
#include "host/safe_state.h"
#include "host/served_device.h"
#include "metrics/metrics_option.h"
#include "options/channel_options.h"
#include "options/device_options.h"

namespace tavix::modbus {

struct RunOptions {
  host::DeviceOptions devices;
  std::string listen = "127.0.0.1:1502";
  host::ChannelOptions channels;
  double interval = 0.1;
  int unitId = 1;
  std::vector<std::string> allow;
  bool readOnly = false;
  int maxClients = 64;
  int maxPerAddress = 16;
  double idleTimeout = 60;
  host::OnExit onExit = host::OnExit::kSafe;
  double commTimeout = 0;  // seconds; 0: none
  metrics::MetricsOptions metrics;
};

void AddRunOptions(CLI::App* cmd, RunOptions* o);

// A failure that ends the server before it serves.
using RunError = host::Error;

// Opens the devices (those named, else those a scan finds), listens, prints the
// address as the first line of `out` and a line per device, then serves until
// SIGINT or SIGTERM; reports go to `log`, which never holds up serving.
// Throws RunError.
void Run(const RunOptions& o, std::ostream& out, host::LineLog& log);

// The serving part of Run, on services made elsewhere (Run's, or `tavix
// serve`'s, shared with other front ends): sets their schedule (the inputs
// and --interval of `o`), listens and prints as Run does; the destructor
// stops serving. o.devices and o.onExit are the device part's. Throws
// RunError.
class Serving {
 public:
  Serving(const RunOptions& o, const host::ServedDevices& devices,
          std::ostream& out, host::LineLog& log);
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The unit ids o.unitId gives `count` devices, checked. Throws RunError.
void CheckUnitIds(const RunOptions& o, std::size_t count);

}  // namespace tavix::modbus
