// The options that several subcommands share, and how numbers are read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "output.h"

namespace tavix::cli {

// Where the device is.
struct Connection {
  int port = 0;
  std::string device;
  int baud = 9600;
};

struct AnalogInput {
  int channel = 0;
  int setting = 0;
  bool flag = false;
  int count = 1;
  int range = -1;  // -1: no conversion into millivolts
};

struct AnalogOutput {
  int channel = 0;
  int setting = 0;
  int value = 0;
};

// An integer option or positional, decimal or 0x hexadecimal, in lo..hi.
CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, int lo, int hi);

// --json
void AddOutput(CLI::App* cmd, Output* out);

// --port | --device, --baud, --json
void AddConnection(CLI::App* cmd, Connection* c, Output* out);

// --channel, --setting, --flag, the count under `countName`, --range
void AddAnalogInput(CLI::App* cmd, AnalogInput* in, const char* countName,
                    const char* countHelp);

// --channel, --setting, value
void AddAnalogOutput(CLI::App* cmd, AnalogOutput* a);

}  // namespace tavix::cli
