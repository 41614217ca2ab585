// The instrument's device over a device service: each command queued on the
// service and waited for, at most the service's command timeout and one
// exchange more.
#pragma once

#include <chrono>

#include "device_link.h"

namespace tavix::scpi {

class ServiceLink : public DeviceLink {
 public:
  // `service` outlives this object.
  ServiceLink(service::DeviceService& service, std::chrono::milliseconds wait);
  service::Result Run(const service::Command& command) override;
  std::string Link() override;

 private:
  service::DeviceService& service_;
  const std::chrono::milliseconds wait_;
};

}  // namespace tavix::scpi
