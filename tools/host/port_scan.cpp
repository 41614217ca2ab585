/*
 * Plans a scan from the library's list and probes the planned ports in parallel.
 * MachineScanTargets gives the targets, and ProbeAll runs Probe on each in a thread of its own, or
 * in the calling thread once no more can be started. A port that does not open is an outcome with
 * a reason, not an exception. One mutex guards the outcomes, the count and the callback.
 */
#include "host/port_scan.h"

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tavix.h"
#include "tavix.hpp"

namespace tavix::host {
namespace {

// The tool's words for the library's reasons.
std::string Why(const std::string& role) {
  if (role == "console") return "the kernel's console";
  if (role == "skip") return "--skip";
  return role;
}

ScanOutcome Probe(const PortTarget& t, int baud) {
  ScanOutcome o;
  o.target = t;
  const TavixPort h = t.port > 0 ? Tavix_ComIni(t.port, baud)
                                 : Tavix_ComIniPath(t.path.c_str(), baud);
  if (h == TAVIX_NO_PORT) {
    // In use by another program, no permission: a port hidden otherwise.
    o.openFailure =
        DescribeOpenFailure(t.path.empty() ? PortPath(t.port) : t.path, baud);
    return o;
  }
  o.opened = true;
  std::int32_t id = 0;
  std::int32_t info = 0;
  o.result = Tavix_Info(h, &id, &info);
  // The id and info words are copied only after a success; otherwise the outcome keeps its zeros
  // and the result tells why.
  if (o.result == 0) {
    o.deviceId = id;
    o.infoWord = info;
  }
  Tavix_CloseCom(h);
  return o;
}

}  // namespace

std::vector<ScanOutcome> ProbeAll(
    const std::vector<PortTarget>& targets, int baud,
    const std::function<void(std::size_t done, const ScanOutcome&)>& onDone) {
  std::vector<ScanOutcome> outcomes(targets.size());
  std::mutex mutex;
  std::size_t done = 0;
  std::vector<std::thread> threads;
  // With the room reserved, emplace_back never has to move the vector while threads are running.
  threads.reserve(targets.size());
  auto probe = [&](std::size_t i) {
    ScanOutcome o = Probe(targets[i], baud);
    std::lock_guard<std::mutex> lock(mutex);
    outcomes[i] = std::move(o);
    // Called with the mutex held, so a slow callback holds up the other probes' reports.
    onDone(++done, outcomes[i]);
  };
  // Not advanced when a thread fails to start: if the fourth of five fails, started is 3 and
  // targets 3 and 4 are probed here.
  std::size_t started = 0;
  try {
    for (; started < targets.size(); ++started) {
      threads.emplace_back(probe, started);
    }
  } catch (const std::system_error&) {
    // No more threads: the rest one after another, here.
    for (std::size_t i = started; i < targets.size(); ++i) probe(i);
  }
  for (std::thread& t : threads) t.join();
  return outcomes;
}

std::vector<PortTarget> MachineScanTargets(const std::vector<std::string>& skip,
                                           std::vector<LeftOut>* left) {
  tavix::ScanPlan plan;
  try {
    plan = tavix::scan_targets(skip);
  } catch (const tavix::Error&) {
    throw std::runtime_error("the library cannot list the ports");
  }
  std::vector<PortTarget> targets;
  for (const tavix::ScanTarget& t : plan.targets) {
    targets.push_back({t.port.value_or(0), t.path});
  }
  for (const tavix::LeftOutPort& l : plan.left_out) {
    left->push_back({l.path, Why(l.why)});
  }
  return targets;
}

}  // namespace tavix::host
