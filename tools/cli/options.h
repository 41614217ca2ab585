// The options that several subcommands share, and how numbers are read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "output.h"
#include "tavix.h"
#include "tavix_limits.h"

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

// The library's argument ranges (tavix_limits.h), shared with the bindings.
struct Range {
  int lo;
  int hi;
};
constexpr Range kPortRange{TAVIX_PORT_MIN, TAVIX_PORT_MAX};
constexpr Range kSearchPortRange{TAVIX_SEARCH_FIRST_PORT,
                                 TAVIX_SEARCH_LAST_PORT};
constexpr Range kBaudRange{TAVIX_BAUD_MIN, TAVIX_BAUD_MAX};
constexpr Range kDeviceIdRange{TAVIX_DEVICE_ID_MIN, TAVIX_DEVICE_ID_MAX};
constexpr Range kChannelRange{TAVIX_CHANNEL_MIN, TAVIX_CHANNEL_MAX};
constexpr Range kSettingRange{TAVIX_SETTING_MIN, TAVIX_SETTING_MAX};
constexpr Range kCountRange{TAVIX_COUNT_MIN, TAVIX_COUNT_MAX};
constexpr Range kRangeRange{TAVIX_RANGE_MIN, TAVIX_RANGE_MAX};
constexpr Range kCodeRange{TAVIX_CODE_MIN, TAVIX_CODE_MAX};
constexpr Range kValueRange{TAVIX_VALUE_MIN, TAVIX_VALUE_MAX};
constexpr Range kOutputsRange{TAVIX_OUTPUTS_MIN, TAVIX_OUTPUTS_MAX};
constexpr Range kAddressRange{TAVIX_ADDRESS_MIN, TAVIX_ADDRESS_MAX};

// An integer option or positional, decimal or 0x hexadecimal, in range.
CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, Range range);

// The syntax check of Number(), for options Number() does not fit (a list).
const CLI::Validator& NumberText();

// Refuses an interval that is no finite number ("nan", "inf", "1s").
const CLI::Validator& FiniteSeconds();

// --json
void AddOutput(CLI::App* cmd, Output* out);

// --port | --device, --baud, --json
void AddConnection(CLI::App* cmd, Connection* c, Output* out);

// --setting, --flag, --ad-count, --range: how an analog input is converted
// (-n is the number of results wherever a subcommand has it: readings,
// words). The channel option is the subcommand's own: one for ad, several
// for watch.
void AddConversion(CLI::App* cmd, AnalogInput* in);

// --channel, --setting, value
void AddAnalogOutput(CLI::App* cmd, AnalogOutput* a);

}  // namespace tavix::cli
