/*
 * Chooses the devices worth probing and asks them all for their identity at the same time.
 * MachineScanTargets feeds the listed ports and the numbered device files to ScanTargets, which
 * drops consoles, skipped devices and duplicates. ProbeAll then gives each remaining target its
 * own thread, which opens the port, queries it and closes it again. Because duplicates are gone by
 * then, two threads do not compete for one device.
 */
#include "port_scan.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "port.h"
#include "tavix.h"

namespace tavix::cli {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool AnyIsSame(const std::vector<std::string>& paths, const std::string& p) {
  for (const std::string& q : paths) {
    if (SameDevice(q, p)) return true;
  }
  return false;
}

// A port that does not open comes back with `opened` still unset by this function. The ID and info
// word are copied only when Tavix_Info returns 0, and the port is closed whether or not the query
// succeeded.
ScanOutcome Probe(const ScanTarget& t, int baud) {
  ScanOutcome o;
  o.target = t;
  const TavixPort h = t.port > 0 ? Tavix_ComIni(t.port, baud)
                                 : Tavix_ComIniPath(t.path.c_str(), baud);
  if (h == TAVIX_NO_PORT) return o;
  o.opened = true;
  std::int32_t id = 0;
  std::int32_t info = 0;
  o.result = Tavix_Info(h, &id, &info);
  if (o.result == 0) {
    o.deviceId = id;
    o.infoWord = info;
  }
  Tavix_CloseCom(h);
  return o;
}

}  // namespace

std::vector<ScanTarget> ScanTargets(
    const std::vector<ListedPort>& listed, const std::vector<std::string>& skip,
    const std::function<std::string(int)>& pathOf, std::vector<LeftOut>* left) {
  std::vector<std::string> consoles;
  for (const ListedPort& p : listed) {
    if (p.console) consoles.push_back(p.path);
  }
  std::vector<ScanTarget> targets;
  std::vector<std::string> taken;  // the devices already in `targets`
  auto consider = [&](int port, const std::string& path) {
    if (!Exists(path)) return;
    if (AnyIsSame(consoles, path)) {
      left->push_back({path, "the kernel's console"});
    } else if (AnyIsSame(skip, path)) {
      left->push_back({path, "--skip"});
    } else if (!AnyIsSame(taken, path)) {
      targets.push_back({port, path});
      taken.push_back(path);
    }
  };
  // Numbers go first so that a device reachable both ways is kept with its number: once COM3 has
  // put it in `taken`, its plain path adds nothing. The second loop brings in listed ports without
  // a number, as port 0.
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n)
    consider(n, pathOf(n));
  for (const ListedPort& p : listed) {
    if (!p.com) consider(0, p.path);
  }
  return targets;
}

std::vector<ScanOutcome> ProbeAll(
    const std::vector<ScanTarget>& targets, int baud,
    const std::function<void(std::size_t done, const ScanOutcome&)>& onDone) {
  std::vector<ScanOutcome> outcomes(targets.size());
  std::mutex mutex;
  std::size_t done = 0;
  std::vector<std::thread> threads;
  threads.reserve(targets.size());
  auto probe = [&](std::size_t i) {
    ScanOutcome o = Probe(targets[i], baud);
    // The lock covers `onDone` too, so its calls never overlap and `done` rises by one each time.
    // Calls come in order of completion, while `outcomes` keeps the order of `targets`.
    std::lock_guard<std::mutex> lock(mutex);
    outcomes[i] = std::move(o);
    onDone(++done, outcomes[i]);
  };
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

std::string DeviceFileOfNumber(int n) {
  const std::string path = PortPath(n);
  return path == "?" ? std::string() : path;
}

std::vector<ScanTarget> MachineScanTargets(const std::vector<std::string>& skip,
                                           std::vector<LeftOut>* left) {
  return ScanTargets(ListPorts(), skip, DeviceFileOfNumber, left);
}

}  // namespace tavix::cli
