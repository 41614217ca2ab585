// Choosing the devices a front end serves: those the user names by port
// number and by path, else every device a scan of this machine finds (as
// `tavix scan` finds them), each ready for its device service.
//
//   std::vector<ChosenDevice> devices = ChooseDevices(
//       {3}, {"/dev/ttyUSB0"}, 9600, [](const std::string& line) {
//         std::cerr << "tavix: " << line << "\n";
//       });
//   service::DeviceService service(devices[0].target);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/port.h"
#include "service/device_service.h"

namespace tavix::host {

// A chosen device: where it is, and how its service opens it, named by the
// device's Label().
struct ChosenDevice {
  PortTarget where;
  service::Target target;
};

// The service's target for the device at `where`, opened at `baud`; a
// failed open is explained by the library's diagnosis.
service::Target ServiceTarget(const PortTarget& where, int baud);

// The devices on port numbers `ports`, then the device files `paths`, in
// that order; with neither, every device that answers Tavix_Info in a scan
// at `baud`, probed side by side so that silent ports cost one read timeout
// together. `report` gets the scan's progress line. Throws Error: usage for
// a port number out of range or an empty path, not-found when the scan
// finds nothing, error when the ports cannot be listed.
std::vector<ChosenDevice> ChooseDevices(
    const std::vector<int>& ports, const std::vector<std::string>& paths,
    int baud, const std::function<void(const std::string&)>& report);

}  // namespace tavix::host
