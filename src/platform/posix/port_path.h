// Where a port's device name ("COM3") points on POSIX: the library's one
// rule for it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/posix/system_roots.h"
#include "tavix.h"

namespace tavix::sys {

// The numbers that name a device without a port folder's entry.
constexpr long long kFirstNumberedPort = TAVIX_SEARCH_FIRST_PORT;
constexpr long long kLastNumberedPort = TAVIX_SEARCH_LAST_PORT;

// With `portDir` (the TAVIX_PORT_DIR folder, or null/empty when unset) the
// device is <portDir>/<name>. Without it, COMn is <dev>/tavix/COMn where
// that link is (`tavix ports assign` makes it; udev keeps it while the
// adapter is plugged in), else <dev>/ttyS<n-1>,
// except when that is the kernel's console: a frame written there would go
// to the console, so there is no path. A name other than COM1 to COM63
// (COM0, COM-1, COM64) has a path only where the folder in use has that
// entry. Writes the path into `out` and returns false when there is no
// such path.
bool PortPath(const char* name, const char* portDir, const SystemRoots& roots,
              char* out, std::size_t size);

// One line saying how port numbers name devices on this machine now, by
// the rule of PortPath.
std::string PortNaming();

}  // namespace tavix::sys
