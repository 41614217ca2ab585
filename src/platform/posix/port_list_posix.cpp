// The list of ports on POSIX: the system's lister, then the port numbers
// that lead to each port under the library's naming rule.
#include "platform/port_list.h"
#include "platform/posix/native_ports.h"
#include "platform/posix/port_numbers.h"

namespace tavix::sys {

std::vector<PortEntry> ListPorts(
    const std::function<std::string(int)>& pathOfNumber) {
  std::vector<PortEntry> ports = ListNativePorts(RootsFromEnvironment());
  AssignPortNumbers(&ports, pathOfNumber);
  return ports;
}

}  // namespace tavix::sys
