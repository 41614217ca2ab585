// Where the system's device tree and device files are: /sys and /dev, or a
// tree of the same shape that TAVIX_SYSFS_ROOT and TAVIX_DEV_ROOT name (for
// tests and containers).
#pragma once

#include <string>
#include <vector>

namespace tavix::sys {

struct SystemRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

SystemRoots RootsFromEnvironment();

// The terminals the kernel writes its console to (ttyS0, tty0, ...), from
// <sys>/class/tty/console/active.
std::vector<std::string> ConsoleNames(const SystemRoots& roots);

}  // namespace tavix::sys
