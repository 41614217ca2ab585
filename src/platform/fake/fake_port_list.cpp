/*
 * Answers port queries from the test's script alone, so no real device is looked at.
 */
#include <algorithm>

#include "platform/fake/fake_serial.h"
#include "platform/port_list.h"

namespace tavix::sys {
namespace {

// Follows one link only, and the first matching pair wins: with (a, b) and (b, c) scripted, a
// gives b.
std::string Resolved(const std::string& path) {
  for (const auto& [link, device] : fake::Serial().script.links) {
    if (link == path) return device;
  }
  return path;
}

}  // namespace

std::vector<PortEntry> ListPorts(const std::function<std::string(int)>&) {
  return fake::Serial().script.ports;
}

bool DeviceExists(const std::string& path) {
  const auto& devices = fake::Serial().script.devices;
  return std::find(devices.begin(), devices.end(), Resolved(path)) !=
         devices.end();
}

bool SameDevice(const std::string& a, const std::string& b) {
  return Resolved(a) == Resolved(b);
}

}  // namespace tavix::sys
