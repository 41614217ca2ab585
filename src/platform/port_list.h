// The serial ports this machine has, as the platform finds them without
// opening any: opening a port changes its modem lines, which restarts many
// boards.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavix::sys {

// One port. Empty strings are facts the platform does not have.
struct PortEntry {
  std::string path;         // what Tavix_ComIniPath opens: /dev/ttyUSB0, COM3
  int com = 0;              // the port number 1..63 that opens it, 0 for none
  std::string byId;         // /dev/serial/by-id/...
  std::string byPath;       // /dev/serial/by-path/...
  std::string description;  // one line
  std::string vid;          // USB vendor id, 4 lowercase hex digits
  std::string pid;          // USB product id, the same
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string location;  // USB interface, e.g. 1-1.2:1.0
  std::string kind;      // usb, platform, uart or other
  bool console = false;  // the kernel's console
  int latencyMs = -1;    // the adapter's latency timer, -1 when it has none
};

// Every port, in the platform's order of names, with the lowest port number
// 1 to 63 whose device is the port's own: `pathOfNumber(n)` is the device
// that port number n opens (empty for none).
std::vector<PortEntry> ListPorts(
    const std::function<std::string(int)>& pathOfNumber);

// Whether a device file (or port name) is there now, without opening it.
bool DeviceExists(const std::string& path);

// Whether `a` and `b` name one device, through any links; when either is
// missing, whether they are the same path.
bool SameDevice(const std::string& a, const std::string& b);

}  // namespace tavix::sys
