// Figures of the port list and the parallel scan.
#pragma once

#include <string>
#include <vector>

namespace tavix::bench {

struct PortFigures {
  std::vector<double> listMs;   // Tavix_ListPorts on the fixture tree
  std::size_t listed = 0;       // ports it listed there
  double scanSeconds = -1;      // tavix scan over 63 silent ports
  double fcomPortSeconds = -1;  // Tavix_FCom's cost per silent port
  int fcomPorts = 0;            // silent ports that search went through
};

// `cli` is the tavix tool. Sets and restores nothing of the environment
// but TAVIX_PORT_DIR, TAVIX_SYSFS_ROOT and TAVIX_DEV_ROOT, which it unsets.
PortFigures MeasurePorts(const std::string& cli, int listRuns);

void PrintPortFigures(const PortFigures& f);

}  // namespace tavix::bench
