/*
 * Words the Windows help on port numbers and compares port names. SameDevice works on the text
 * alone and asks the system nothing, so it also serves for ports that are not there.
 */
#include <algorithm>
#include <cctype>

#include "host/port_list.h"

namespace tavix::host {
namespace {

// "\\.\COM3" and "com3" as "COM3".
std::string BareName(const std::string& path) {
  std::string name = path.compare(0, 4, "\\\\.\\") == 0 ? path.substr(4) : path;
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can hold.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  return name;
}

}  // namespace

std::string PortNumberingHelp() {
  return "Port numbers: port n opens COMn (as \\\\.\\COMn); a scan tries " +
         std::to_string(kFirstPortNumber) + " to " +
         std::to_string(kLastPortNumber) + ".";
}

std::string PortAssignHelp() {
  return "Give an adapter another number: Device Manager, the port's "
         "Properties, Port Settings, Advanced, COM Port Number";
}

std::string PortOptionHelp() { return "serial port number n: COMn"; }

std::string DeviceOptionHelp() {
  return "serial port name, e.g. COM12 or \\\\.\\COM12";
}

bool SameDevice(const std::string& a, const std::string& b) {
  return BareName(a) == BareName(b);
}

}  // namespace tavix::host
