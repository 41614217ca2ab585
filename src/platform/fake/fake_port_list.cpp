#include "platform/fake/fake_serial.h"
#include "platform/port_list.h"

namespace tavix::sys {

std::vector<PortEntry> ListPorts() { return fake::Serial().script.ports; }

}  // namespace tavix::sys
