// `tavix log`: the devices named on the command line, each with its device
// service and its files, sampled until --count, --duration, SIGINT or
// SIGTERM; a status line on a terminal, a summary at the end.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/safe_state.h"
#ifdef TAVIX_WITH_METRICS
#include "metrics/metrics_option.h"
#endif
#include "options/channel_options.h"
#include "options/device_options.h"
#include "service/device_service.h"

namespace tavix::logger {

struct LogOptions {
  host::DeviceOptions devices;
  host::ChannelOptions channels;  // --channels FILE, --channel C[:RANGE]
  bool digitalInputs = false;
  double interval = 1.0;
  std::string duration;  // "90", "90s", "15min", "8h"
  std::uint64_t count = 0;
  std::string output;
  std::string format = "csv";
  std::string rotate;
  bool append = false;
  std::string influx;         // an HTTP write endpoint for line protocol
  std::string influxSpool;    // its spool; default: the output's + ".influx"
  std::string database;       // a PostgreSQL URI, without a password
  std::string databaseSpool;  // default: the output's + ".database"
  service::Options::OnReconnect onReconnect =
      service::Options::OnReconnect::kRestore;
  host::OnExit onExit = host::OnExit::kSafe;
#ifdef TAVIX_WITH_METRICS
  metrics::MetricsOptions metrics;
#endif
};

void AddLogOptions(CLI::App* cmd, LogOptions* o);

// A run that could not start or ended by a failure.
struct LogFailure {
  int exitCode;  // the tool's (exit_codes.h)
  std::string message;
};

// "8h" -> 28800; throws std::invalid_argument naming the text.
double ParseDuration(const std::string& text);

// Throws LogFailure. `out` gets the summary, `status` the status line when
// `live`.
void RunLog(const LogOptions& o, std::ostream& out, std::ostream& status,
            bool live);

}  // namespace tavix::logger
