// The list of ports on POSIX: the system's lister, then the port numbers
// that lead to each port under the library's naming rule.
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/port_list.h"
#include "platform/posix/native_ports.h"
#include "platform/posix/port_numbers.h"
#include "platform/posix/port_path.h"

namespace tavix::sys {

std::vector<PortEntry> ListPorts() {
  std::vector<PortEntry> ports = ListNativePorts(RootsFromEnvironment());
  AssignPortNumbers(&ports, [](int n) {
    const std::string name = "COM" + std::to_string(n);
    char path[PATH_MAX];
    if (!PortPath(name.c_str(), std::getenv("TAVIX_PORT_DIR"), path,
                  sizeof path)) {
      return std::string();
    }
    return std::string(path);
  });
  return ports;
}

}  // namespace tavix::sys
