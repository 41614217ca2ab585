// The options that several subcommands share; numbers are read as every
// front end reads them (number_option.h).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/analog_output.h"
#include "cli/output.h"
#include "host/argument_ranges.h"
#include "host/doc_path.h"
#include "options/device_options.h"
#include "options/number_option.h"
#include "service/device_service.h"
#include "tavix.h"

namespace tavix::cli {

// Where the device is.
struct Connection {
  int port = 0;
  std::string device;
  int baud = host::kDefaultBaud;
};

// --json
void AddOutput(CLI::App* cmd, Output* out);

// --port | --device, --baud, --json
void AddConnection(CLI::App* cmd, Connection* c, Output* out);

// --setting, --flag, --ad-count, --range: how an analog input is converted
// (-n is the number of results wherever a subcommand has it: readings,
// words). The channel option is the subcommand's own: one for ad, several
// for watch.
void AddConversion(CLI::App* cmd, service::AnalogChannel* in);

// --channel, --setting, VALUE | --mv | --value [--unit], --channels,
// --output: what da and da-load write (ResolveOutput makes the raw value)
void AddAnalogOutput(CLI::App* cmd, AnalogOutput* a);

}  // namespace tavix::cli
