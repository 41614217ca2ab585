/*
 * Makes a blocking call out of the service's callback: the callback fills a promise, and the
 * calling thread waits on its future in short slices until the answer, the deadline or Stop().
 */
#include "scpi/service_link.h"

#include <future>
#include <memory>

namespace tavix::scpi {

ServiceLink::ServiceLink(service::DeviceService& service,
                         std::chrono::milliseconds wait)
    : service_(service), wait_(wait) {}

service::Result ServiceLink::Run(const service::Command& command) {
  service::Result none;
  none.outcome = service::Outcome::kStopped;
  if (stopped_) return none;
  // Shared with the callback: an answer after the wait finds it still there.
  auto promise = std::make_shared<std::promise<service::Result>>();
  std::future<service::Result> answer = promise->get_future();
  service_.Submit(
      command, [promise](const service::Result& r) { promise->set_value(r); });
  // Looked at every slice for Stop().
  constexpr std::chrono::milliseconds kSlice{50};
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  // Readiness is tested first, so an answer in hand wins over a deadline just passed; the wait can
  // overrun by about one slice.
  while (answer.wait_for(kSlice) != std::future_status::ready) {
    if (stopped_) return none;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Only the waiting ends here; the command is not withdrawn.
      none.outcome = service::Outcome::kExpired;
      return none;
    }
  }
  return answer.get();
}

std::string ServiceLink::Link() { return service_.status().connectionText; }

}  // namespace tavix::scpi
