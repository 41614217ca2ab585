/*
 * Registers the port, device file and baud options and passes what they collected to the host
 * layer's four-argument ChooseDevices(). The parse fills DeviceOptions by reference, so the struct
 * must outlive it.
 */
#include "options/device_options.h"

#include "host/port_list.h"
#include "options/number_option.h"

namespace tavix::host {
namespace {

std::string Ending(const std::string& eachDevice) {
  // An empty text adds nothing; "a file per device" becomes "; a file per device".
  return eachDevice.empty() ? std::string() : "; " + eachDevice;
}

}  // namespace

const CLI::Validator& DeviceFileText() {
  static const CLI::Validator notEmpty(
      [](std::string& s) {
        return s.empty() ? std::string("must name a device file, not be empty")
                         : std::string();
      },
      "", "");
  return notEmpty;
}

void AddDeviceOptions(CLI::App* cmd, DeviceOptions* o,
                      const std::string& eachDevice) {
  Numbers(cmd, "-p,--port", &o->ports,
          PortOptionHelp() + ", repeatable" + Ending(eachDevice), kPortRange);
  cmd->add_option("-d,--device", o->paths,
                  DeviceOptionHelp() + ", repeatable" + Ending(eachDevice))
      ->check(DeviceFileText());
  // capture_default_str() reads o->baud now, so a front end's own default must be set before this
  // call to show in the help.
  Number(cmd, "-b,--baud", &o->baud, "baud rate", kBaudRange)
      ->capture_default_str();
}

std::vector<ChosenDevice> ChooseDevices(
    const DeviceOptions& o,
    const std::function<void(const std::string&)>& report) {
  return ChooseDevices(o.ports, o.paths, o.baud, report);
}

}  // namespace tavix::host
