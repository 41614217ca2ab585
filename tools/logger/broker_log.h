// `tavix log --broker`: the readings that bridges publish, taken from the
// broker and written once each, one file per device and input, with the
// same columns and gap records as a log of a port (docs/log.md).
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

#include "logger/run_log.h"
#include "mqtt/broker_options.h"

namespace tavix::logger {

struct BrokerLogOptions {
  mqtt::BrokerOptions broker;  // no url: not a log from a broker
  std::string devices = "*";   // a shell pattern of device names
  std::string clientId;        // default: tavix-log-<this host>
};

// Adds --broker and its options to `tavix log`.
void AddBrokerLogOptions(CLI::App* cmd, BrokerLogOptions* o);

// Throws LogFailure, as RunLog.
void RunBrokerLog(const LogOptions& log, const BrokerLogOptions& o,
                  std::ostream& out, std::ostream& status);

}  // namespace tavix::logger
