// What the SCPI instrument needs from its device: a command run, waited for
// within a bound. The instrument is tested against a fake; the server runs
// it over the device service (service_link.h), which serves the clients'
// commands one at a time in the order they came, so none is locked out.
#pragma once

#include "service/device_service.h"

namespace tavix::scpi {

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  // Any thread; returns within a bounded time (kStopped or kExpired when the
  // answer does not come), never hangs.
  virtual service::Result Run(const service::Command& command) = 0;
  // Why the device is not open, in words ("port 3 (...): missing").
  virtual std::string Link() = 0;
};

}  // namespace tavix::scpi
