// What the bridge needs from the device service: a way to queue a command.
// Readings, identity and link changes come the other way, as calls on the
// bridge.
#pragma once

#include <functional>
#include <string>

#include "bridge/command.h"
#include "bridge/payload.h"
#include "service/device_service.h"

namespace tavix::bridge {

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  // Queues `c` for the device; `done` runs exactly once with the reply,
  // on the service's thread.
  virtual void Submit(const service::Command& c,
                      std::function<void(const Reply&)> done) = 0;
  // Queues a digital output write that sets one bit (0..7) and leaves the
  // others as the device has them; `done` gets the reply and the write
  // that was sent (its value the whole byte).
  virtual void SubmitBit(
      int bit, bool on,
      std::function<void(const Reply&, const service::Command&)> done) = 0;
  // Acknowledges the channel file's alarm `name` (DeviceService's
  // Acknowledge, through the bridge).
  virtual service::AckOutcome Acknowledge(const std::string& name) = 0;
};

}  // namespace tavix::bridge
