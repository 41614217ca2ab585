#include "host/port_list.h"

#include <optional>
#include <stdexcept>

#include "tavix.h"

namespace tavix::host {

const std::string& StableName(const ListedPort& port) {
  // Without a serial number, two identical adapters share one by-id name:
  // only the USB socket tells them apart, as the udev rule has it.
  if (!port.by_id.empty() && !port.serial.empty()) return port.by_id;
  if (!port.by_path.empty()) return port.by_path;
  return port.path;
}

std::vector<ListedPort> ListPorts() {
  try {
    return tavix::ports();
  } catch (const tavix::Error&) {
    throw std::runtime_error("the library cannot list the ports");
  }
}

const ListedPort* FindPort(const std::vector<ListedPort>& ports,
                           const std::string& device) {
  for (const ListedPort& p : ports) {
    const std::string base = p.path.substr(p.path.find_last_of('/') + 1);
    if (device == base || SameDevice(device, p.path)) return &p;
  }
  return nullptr;
}

std::string PortProblem(const std::string& path) {
  const std::optional<std::string> text = tavix::open_failure(path, 0);
  if (!text) return std::string();
  // "cannot open PATH: REASON", then the line on port numbers.
  const std::string head = "cannot open " + path + ": ";
  std::string reason = text->substr(0, text->find('\n'));
  if (reason.compare(0, head.size(), head) == 0) reason.erase(0, head.size());
  return reason;
}

}  // namespace tavix::host
