// The panel's loss of control (--safe-after): the outputs a page commanded
// on a device go to the channel file's safe values once no page has
// followed that device (no stream open) for that long. A page that comes
// back in time changes nothing; one that comes later finds them safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/deadlines.h"
#include "service/device_service.h"

namespace tavix::panel {

class PageWatch {
 public:
  using Log = std::function<void(const std::string&)>;
  // The services must outlive Stop().
  PageWatch(std::vector<service::DeviceService*> services,
            std::chrono::duration<double> safeAfter, Log log);
  ~PageWatch();  // Stop()

  // A stream of device `i` opened: it counts until the token goes.
  std::shared_ptr<void> Following(std::size_t i);
  // A command of a page drove an output of device `i`.
  void Commanded(std::size_t i);
  // No safe state from here on; one under way finishes first.
  void Stop();

 private:
  void Closed(std::size_t i);
  void ArmIfUnfollowed(std::size_t i);  // holds mu_

  const std::vector<service::DeviceService*> services_;
  const std::chrono::duration<double> safeAfter_;
  const Log log_;
  std::mutex mu_;
  std::vector<int> streams_;     // open, per device
  std::vector<bool> commanded_;  // since the last safe state
  bool stopped_ = false;
  std::optional<host::Deadlines> deadlines_{std::in_place};
};

}  // namespace tavix::panel
