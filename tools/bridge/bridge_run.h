// `tavix bridge`: the devices on this machine, each with its device
// service, published to an MQTT broker until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/exit_codes.h"
#include "host/safe_state.h"
#include "metrics/metrics_option.h"
#include "mqtt/broker_options.h"
#include "options/device_options.h"
#include "service/device_service.h"

namespace tavix::bridge {

struct RunOptions {
  mqtt::BrokerOptions broker;
  std::vector<std::string> names;
  host::DeviceOptions devices;
  std::vector<std::string> analog;  // CHANNEL[:RANGE[:SETTING[:COUNT]]]
  std::string channelsFile;         // the inputs instead of --ai
  bool digitalInputs = false;
  double interval = 0.1;
  std::string planFile;
  std::size_t queueSize = 10000;
  std::string spoolDir;
  bool discovery = false;
  std::string discoveryPrefix = "homeassistant";
  std::vector<int> discoveryOutputs;
  std::string responsePrefix;  // MQTT 5 response topics under it are used
  double connectTimeout = 10;
  int keepalive = 30;  // seconds: the broker fires the last will after 1.5x
  double commandTimeout = 5;  // seconds a command may wait for the device
  service::Options::OnReconnect onReconnect =
      service::Options::OnReconnect::kRestore;
  host::OnExit onExit = host::OnExit::kSafe;
  double safeAfter = 0;  // seconds the broker may be away; 0: no limit
  metrics::MetricsOptions metrics;
};

// The options of `tavix bridge`.
void AddRunOptions(CLI::App* cmd, RunOptions* o);

// A failure that ends the bridge before or while it starts.
using RunError = host::Error;

// Connects every device's bridge, then opens the devices and runs until
// SIGINT or SIGTERM. Throws RunError. `out` gets one line per device once
// it is on the broker; `log` the bridge's reports.
void Run(const RunOptions& o, std::ostream& out, std::ostream& log);

}  // namespace tavix::bridge
