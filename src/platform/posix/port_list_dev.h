// The serial ports of a POSIX system without sysfs (macOS, the BSDs), by the
// usual names of their device files: best effort.
#pragma once

#include <vector>

#include "platform/port_list.h"
#include "platform/posix/system_roots.h"

namespace tavix::sys {

// The call-out devices and USB serial devices in <dev>: cu.* (macOS),
// cuaU* and cuau* (FreeBSD), ttyU* and dtyU* (NetBSD, OpenBSD), without the
// .init and .lock control files. Port numbers are not filled in.
std::vector<PortEntry> ListDevPorts(const SystemRoots& roots);

}  // namespace tavix::sys
