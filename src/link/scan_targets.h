// Which ports a scan of the machine probes: the one policy behind
// Tavix_ScanTargets, on the facts the platform gives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/port_list.h"

namespace tavix {

// Why a port is in the plan: to be probed, or left out.
enum class ScanRole { kProbe, kConsole, kSkip };

struct ScanLine {
  ScanRole role = ScanRole::kProbe;
  int port = 0;  // the number that opens it, 0: by its path
  std::string path;
};

// What the policy needs to know of the machine.
struct ScanFacts {
  std::vector<sys::PortEntry> listed;            // the port list
  std::function<std::string(int)> pathOfNumber;  // empty: no path
  std::function<bool(const std::string&)> exists;
  std::function<bool(const std::string&, const std::string&)> same;
};

// The numbers 1 to 63 whose device exists, then the listed ports that no
// number leads to, in that order; a device reached a second time (through
// a higher number or its path) is not in the plan again. The kernel's
// console and the devices `skip` names are in it as left out.
std::vector<ScanLine> PlanScan(const ScanFacts& facts,
                               const std::vector<std::string>& skip);

// One line per port, "<role>\t<number or empty>\t<path>\n", the roles
// "probe", "console" and "skip" as tavix.h gives them.
std::string ScanPlanText(const std::vector<ScanLine>& plan);

// The paths of a skip list: one per line; empty lines name nothing.
std::vector<std::string> SkipList(const char* text);

}  // namespace tavix
