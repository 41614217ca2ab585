/*
 * Builds the list of devices to serve, each with callbacks that open it and explain a failed open.
 * Ports and paths named by the user are taken as given, without probing; only when there are none
 * does a scan supply the list. Failures leave as Error with an exit status.
 */
#include "host/devices.h"

#include <stdexcept>

#include "host/argument_ranges.h"
#include "host/exit_codes.h"
#include "host/number.h"
#include "host/port_scan.h"
#include "tavix.h"

namespace tavix::host {
namespace {

ChosenDevice Chosen(PortTarget where, int baud) {
  // The target is built first, because the move on the next line empties `where`.
  service::Target target = ServiceTarget(where, baud);
  return {std::move(where), std::move(target)};
}

std::vector<ChosenDevice> Scanned(
    int baud, const std::function<void(const std::string&)>& report) {
  std::vector<LeftOut> left;
  std::vector<PortTarget> probed;
  try {
    probed = MachineScanTargets({}, &left);
  } catch (const std::runtime_error& e) {
    // A failure to list the ports becomes an Error here, so callers have one exception type to
    // turn into an exit status.
    throw Error{kExitError, e.what()};
  }
  report("looking for devices on " + std::to_string(probed.size()) +
         " ports...");
  std::vector<ChosenDevice> found;
  for (const ScanOutcome& o :
       ProbeAll(probed, baud, [](std::size_t, const ScanOutcome&) {})) {
    // Only probes with result 0 count as devices; every other outcome is passed over.
    if (o.result == 0) found.push_back(Chosen(o.target, baud));
  }
  if (found.empty()) {
    throw Error{kExitNotFound, "no device answered on the " +
                                   std::to_string(probed.size()) +
                                   " ports probed at " + std::to_string(baud) +
                                   " baud; name one with --port or --device"};
  }
  return found;
}

}  // namespace

service::Target ServiceTarget(const PortTarget& where, int baud) {
  // A port number above 0 opens by number; ChooseDevices sets 0 for a device named by path. The
  // callbacks capture copies, since they can run after `where` is gone.
  if (where.port > 0) {
    const int port = where.port;
    const std::string path = where.path;
    return {Label(where), [port, baud] { return Tavix_ComIni(port, baud); },
            [path, baud] { return DescribeOpenFailure(path, baud); }};
  }
  const std::string path = where.path;
  return {Label(where),
          [path, baud] { return Tavix_ComIniPath(path.c_str(), baud); },
          [path, baud] { return DescribeOpenFailure(path, baud); }};
}

std::vector<ChosenDevice> ChooseDevices(
    const std::vector<int>& ports, const std::vector<std::string>& paths,
    int baud, const std::function<void(const std::string&)>& report) {
  std::vector<ChosenDevice> chosen;
  for (int port : ports) {
    if (!kPortRange.Contains(port)) {
      throw Error{kExitUsage, OutOfRange("--port", port, kPortRange)};
    }
    chosen.push_back(Chosen({port, PortPath(port)}, baud));
  }
  for (const std::string& path : paths) {
    if (path.empty()) throw Error{kExitUsage, "--device: the path is empty"};
    chosen.push_back(Chosen({0, path}, baud));
  }
  // Reached only when the user named nothing, as a bad port or an empty path has already thrown.
  if (chosen.empty()) return Scanned(baud, report);
  return chosen;
}

}  // namespace tavix::host
