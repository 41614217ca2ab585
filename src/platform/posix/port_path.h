// Where a port's device name ("COM3") points on POSIX.
#pragma once

#include <cstddef>
#include <string>

namespace tavix::sys {

// With `portDir` (the TAVIX_PORT_DIR folder, or null/empty when unset) the
// device is <portDir>/<name>; without it, COMn is /dev/ttyS<n-1>. Writes
// the path into `out` and returns false when there is no such path.
bool PortPath(const char* name, const char* portDir, char* out,
              std::size_t size);

// One line saying how port numbers name devices on this machine now, by
// the rule of PortPath.
std::string PortNaming();

}  // namespace tavix::sys
