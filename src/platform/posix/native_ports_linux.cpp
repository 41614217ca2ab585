/*
 * Lists ports by handing the given roots to the sysfs lister.
 */
#include "platform/posix/native_ports.h"
#include "platform/posix/port_list_linux.h"

namespace tavix::sys {

std::vector<PortEntry> ListNativePorts(const SystemRoots& roots) {
  return ListLinuxPorts(roots);
}

}  // namespace tavix::sys
