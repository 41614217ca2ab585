#include "platform/fake/fake_serial.h"
#include "platform/port_list.h"

namespace tavix::sys {

std::vector<PortEntry> ListPorts(const std::function<std::string(int)>&) {
  return fake::Serial().script.ports;
}

}  // namespace tavix::sys
