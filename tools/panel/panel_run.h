// `tavix panel`: a test panel in the browser over one or more devices,
// each with its device service, until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/exit_codes.h"
#include "host/safe_state.h"
#include "metrics/metrics_option.h"
#include "options/channel_options.h"
#include "service/device_service.h"

namespace tavix::panel {

struct RunOptions {
  std::vector<int> ports;
  std::vector<std::string> devices;
  int baud = 9600;
  std::string listen = "127.0.0.1:8080";
  std::vector<std::string> allowHosts;
  bool token = false;
  // --channels FILE, --channel C[:RANGE]; neither: inputs 0 to 3.
  host::ChannelOptions channels;
  int setting = 0;
  int range = 0;
  double intervalMs = 0;
  std::string recordDir;  // empty: DefaultRecordDir()
  service::Options::OnReconnect onReconnect =
      service::Options::OnReconnect::kRestore;
  host::OnExit onExit = host::OnExit::kSafe;
  double safeAfter = 0;  // seconds no page may follow a commanded device
  metrics::MetricsOptions metrics;
};

// The options of `tavix panel`.
void AddRunOptions(CLI::App* cmd, RunOptions* o);

// Chooses the devices, serves the panel over them and runs until SIGINT or
// SIGTERM. Throws host::Error. `out` gets the page's address; `log` the
// panel's reports.
void Run(const RunOptions& o, std::ostream& out, std::ostream& log);

}  // namespace tavix::panel
