// -p/--port, -d/--device and -b/--baud of a front end that serves several
// devices: the same options, help texts and checks in each, so "010" is
// port ten in every one of them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/devices.h"

namespace tavix::host {

// The baud rate the device answers at unless it was set otherwise.
inline constexpr int kDefaultBaud = 9600;

struct DeviceOptions {
  std::vector<int> ports;
  std::vector<std::string> paths;
  int baud = kDefaultBaud;
};

// Adds -p,--port and -d,--device, both repeatable, and -b,--baud.
// `eachDevice` ends both help texts: what the front end makes of a device
// ("a file per device").
void AddDeviceOptions(CLI::App* cmd, DeviceOptions* o,
                      const std::string& eachDevice);

// Refuses an empty device file name.
const CLI::Validator& DeviceFileText();

// ChooseDevices() over the options given.
std::vector<ChosenDevice> ChooseDevices(
    const DeviceOptions& o,
    const std::function<void(const std::string&)>& report);

}  // namespace tavix::host
