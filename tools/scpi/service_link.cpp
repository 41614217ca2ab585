#include "service_link.h"

#include <future>
#include <memory>

namespace tavix::scpi {

ServiceLink::ServiceLink(service::DeviceService& service,
                         std::chrono::milliseconds wait)
    : service_(service), wait_(wait) {}

service::Result ServiceLink::Run(const service::Command& command) {
  // Shared with the callback: an answer after the wait finds it still there.
  auto promise = std::make_shared<std::promise<service::Result>>();
  std::future<service::Result> answer = promise->get_future();
  service_.Submit(
      command, [promise](const service::Result& r) { promise->set_value(r); });
  if (answer.wait_for(wait_) != std::future_status::ready) {
    service::Result late;
    late.outcome = service::Outcome::kExpired;
    return late;
  }
  return answer.get();
}

std::string ServiceLink::Link() { return service_.status().connectionText; }

}  // namespace tavix::scpi
