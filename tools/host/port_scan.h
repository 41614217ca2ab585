// The scan: every port the machine has, probed at once, one thread per
// port, so that silent ports cost one read timeout together instead of one
// each.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/port.h"

namespace tavix::host {

struct LeftOut {
  std::string path;
  std::string why;  // "the kernel's console", "--skip"
};

// The library's scan plan (Tavix_ScanTargets) for this machine: the ports to
// probe (by number 1 to 63, or by path when no number leads to one), and those
// left out (the kernel's console, the devices `skip` names). Throws
// std::runtime_error when the library cannot list the ports.
std::vector<PortTarget> MachineScanTargets(const std::vector<std::string>& skip,
                                           std::vector<LeftOut>* left);

struct ScanOutcome {
  PortTarget target;
  bool opened = false;
  std::string openFailure;  // why it could not be opened (DescribeOpenFailure)
  int result = -1;          // Tavix_Info's: 0, -1 or -2
  int deviceId = 0;
  int infoWord = 0;
};

// Opens, identifies and closes every target at once, one thread each; the
// outcomes come back in the targets' order. `onDone` runs (serialised) as
// each probe ends, with the count done so far.
std::vector<ScanOutcome> ProbeAll(
    const std::vector<PortTarget>& targets, int baud,
    const std::function<void(std::size_t done, const ScanOutcome&)>& onDone);

}  // namespace tavix::host
