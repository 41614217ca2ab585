/*
 * Sends devices to their declared safe values and reports how each fared. The overloads for owned
 * services reduce them to plain pointers and pass those on. GoSafeAll first starts every write and
 * only then waits, so a slow device does not delay the start of the others.
 */
#include "host/safe_state.h"

#include <future>
#include <sstream>
#include <utility>

namespace tavix::host {

namespace {

ServiceList Pointers(const Services& services) {
  ServiceList list;
  for (const auto& s : services) list.push_back(s.get());
  return list;
}

}  // namespace

bool GoSafeAll(const Services& services, const std::string& cause,
               const Say& say) {
  return GoSafeAll(Pointers(services), cause, say);
}

void SafeOnExit(const Services& services, OnExit onExit, const Say& say) {
  SafeOnExit(Pointers(services), onExit, say);
}

bool GoSafeAll(const ServiceList& services, const std::string& cause,
               const Say& say) {
  std::vector<std::pair<const service::DeviceService*,
                        std::future<service::SafeResult>>>
      pending;
  for (service::DeviceService* s : services) {
    if (s->safeValues().empty()) continue;
    pending.emplace_back(s, s->GoSafe(cause));
  }
  // One deadline for all: if the first device uses up 8 of the 10 seconds, the next has 2 left,
  // not another 10.
  const auto until = std::chrono::steady_clock::now() + kSafeWait;
  for (auto& [service, result] : pending) {
    if (result.wait_until(until) != std::future_status::ready) {
      say(service->name() + ": the safe state did not finish in " +
          std::to_string(kSafeWait.count()) + " s");
      continue;
    }
    say(service->name() + ": " + result.get().text);
  }
  // True means that some service had safe values to write, even if a write failed or ran out of
  // time.
  return !pending.empty();
}

std::string SecondsPhrase(double seconds) {
  std::ostringstream text;
  text << seconds << " s";
  return text.str();
}

void SafeOnExit(const ServiceList& services, OnExit onExit, const Say& say) {
  if (onExit == OnExit::kSafe) GoSafeAll(services, kStopCause, say);
}

}  // namespace tavix::host
