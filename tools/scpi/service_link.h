// The instrument's device over a device service: each command queued on the
// service and waited for, at most the service's command timeout and one
// exchange more, or until Stop().
#pragma once

#include <atomic>
#include <chrono>

#include "scpi/device_link.h"

namespace tavix::scpi {

class ServiceLink : public DeviceLink {
 public:
  // `service` outlives this object.
  ServiceLink(service::DeviceService& service, std::chrono::milliseconds wait);
  service::Result Run(const service::Command& command) override;
  std::string Link() override;
  // From now on every command ends kStopped at once, also those waited
  // for: a line of many commands ends within moments.
  void Stop() { stopped_ = true; }

 private:
  service::DeviceService& service_;
  const std::chrono::milliseconds wait_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tavix::scpi
