/*
 * Lists ports by handing the given roots to the device-name lister.
 */
#include "platform/posix/native_ports.h"
#include "platform/posix/port_list_dev.h"

namespace tavix::sys {

std::vector<PortEntry> ListNativePorts(const SystemRoots& roots) {
  return ListDevPorts(roots);
}

}  // namespace tavix::sys
