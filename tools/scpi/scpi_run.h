// `tavix scpi`: one device on this machine, with its device service, served
// as a SCPI instrument on a raw TCP socket (newline-terminated lines, as
// instruments serve on port 5025) until SIGINT or SIGTERM.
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
#include "options/device_options.h"

namespace tavix::scpi {

struct RunOptions {
  host::DeviceOptions devices;
  std::string listen = "127.0.0.1:5025";
  std::string channels;  // the channel file, or empty
  std::vector<std::string> allow;
  bool readOnly = false;
  int maxClients = 16;
  double idleTimeout = 300;
  metrics::MetricsOptions metrics;
  host::OnExit onExit = host::OnExit::kSafe;
};

void AddRunOptions(CLI::App* cmd, RunOptions* o);

// Opens the device (the one named, else the one a scan finds), listens,
// prints the address as the first line of `out` and the device on the
// next, then serves until SIGINT or SIGTERM; reports go to `log`. Throws
// host::Error.
void Run(const RunOptions& o, std::ostream& out, host::LineLog& log);

// The serving part of Run, on a service made elsewhere (Run's, or `tavix
// serve`'s, shared with other front ends): listens and prints as Run does;
// sets no schedule (a query is one exchange of its own); the destructor
// stops serving. o.devices and o.onExit are the device part's. Throws
// host::Error.
class Serving {
 public:
  Serving(const RunOptions& o, const host::ServedDevice& device,
          std::ostream& out, host::LineLog& log);
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavix::scpi
