// `tavix serve`: one device service per device and any set of front ends
// on it, in one process, until SIGINT or SIGTERM stops them all. A device
// opens exclusively, so this is how the Modbus server, the SCPI server and
// the others share one.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "host/line_log.h"
#include "host/safe_state.h"
#include "options/device_options.h"

namespace tavix::serve {

struct RunOptions {
  host::DeviceOptions devices;
  std::string channels;  // the channel file, or empty: shared by all
  double interval = 0.1;
  host::OnExit onExit = host::OnExit::kSafe;
  std::vector<std::string> allow;  // every server's
  bool readOnly = false;           // every server's
  std::string modbus;              // ADDRESS:PORT, or empty: none
  int modbusUnitId = 1;
  double modbusCommTimeout = 0;
  std::string scpi;  // ADDRESS:PORT, or empty: none
  std::string log;   // a file, or empty: none
  std::string logFormat = "csv";
  std::string config;  // a JSON file of all of the above, or empty
};

void AddRunOptions(CLI::App* cmd, RunOptions* o);

// Checks every front end's options, opens the devices, starts the front
// ends named (each prints its lines to `out`, prefixed by its name), waits
// for the stop, stops them in reverse order, then the safe state and the
// devices. Throws host::Error.
void Run(const RunOptions& o, std::ostream& out, host::LineLog& log);

}  // namespace tavix::serve
