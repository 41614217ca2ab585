// The port lister of this POSIX system, chosen at build time: sysfs on
// Linux, device names elsewhere.
#pragma once

#include <vector>

#include "platform/port_list.h"
#include "platform/posix/system_roots.h"

namespace tavix::sys {

std::vector<PortEntry> ListNativePorts(const SystemRoots& roots);

}  // namespace tavix::sys
