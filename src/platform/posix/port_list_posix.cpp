// The list of ports on POSIX: the system's lister, then the port numbers
// that lead to each port under the library's naming rule, then the links
// of the port folder (TAVIX_PORT_DIR) that lead to no listed port.
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/port_list.h"
#include "platform/posix/native_ports.h"
#include "platform/posix/port_numbers.h"

namespace tavix::sys {
namespace {

// What the link at `path` points to; empty when it is no link.
std::string LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

// A port number whose link leads elsewhere (a simulator's pseudo-terminal,
// an adapter linked by hand) opens a port all the same: it is listed, under
// its link.
void AddNumberedLinks(std::vector<PortEntry>* ports,
                      const std::function<std::string(int)>& pathOf) {
  const std::size_t listed = ports->size();
  for (int n = kFirstListedNumber; n <= kLastListedNumber; ++n) {
    const std::string path = pathOf(n);
    if (path.empty()) continue;
    const std::string target = LinkTarget(path);
    if (target.empty() || !DeviceExists(path)) continue;
    const bool known = std::any_of(
        ports->begin(), ports->begin() + static_cast<std::ptrdiff_t>(listed),
        [&](const PortEntry& p) { return SameDevice(p.path, path); });
    if (known) continue;
    PortEntry e;
    e.path = path;
    e.com = n;
    e.kind = "other";
    e.description = "link to " + target;
    ports->push_back(std::move(e));
  }
}

}  // namespace

std::vector<PortEntry> ListPorts(
    const std::function<std::string(int)>& pathOfNumber) {
  std::vector<PortEntry> ports = ListNativePorts(RootsFromEnvironment());
  AssignPortNumbers(&ports, pathOfNumber);
  AddNumberedLinks(&ports, pathOfNumber);
  return ports;
}

}  // namespace tavix::sys
