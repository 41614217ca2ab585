// The serial ports of a Linux machine, from sysfs.
#pragma once

#include <vector>

#include "platform/port_list.h"
#include "platform/posix/system_roots.h"

namespace tavix::sys {

// Every terminal under <sys>/class/tty with a device behind it: USB adapters,
// platform UARTs, and those ttyS ports with a real UART (not the placeholders
// that the kernel creates for every possible legacy port). Port numbers are
// not filled in.
std::vector<PortEntry> ListLinuxPorts(const SystemRoots& roots);

}  // namespace tavix::sys
