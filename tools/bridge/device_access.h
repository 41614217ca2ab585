// What the bridge needs from the device service: a way to queue a command.
// Readings, identity and link changes come the other way, as calls on the
// bridge.
#pragma once

#include <functional>

#include "command.h"
#include "payload.h"

namespace tavix::bridge {

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;
  // Queues `c` for the device; `done` runs exactly once with the reply,
  // on the service's thread.
  virtual void Submit(const service::Command& c,
                      std::function<void(const Reply&)> done) = 0;
};

}  // namespace tavix::bridge
