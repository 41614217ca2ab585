// Joins a device service to its bridge: the service's samples become
// readings, its link state the device's status, and the bridge's commands
// go to the service's command queue.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "bridge.h"
#include "device_access.h"
#include "device_service.h"
#include "plan.h"

namespace tavix::bridge {

class ServiceAdapter : public DeviceAccess {
 public:
  ServiceAdapter(service::DeviceService* service, DeviceBridge* bridge,
                 const SamplingPlan& plan);
  // Reads the samples that the service takes from now on under the plan,
  // and follows its status.
  void Start();
  ~ServiceAdapter() override;  // stops reading; the service goes on
  ServiceAdapter(const ServiceAdapter&) = delete;
  ServiceAdapter& operator=(const ServiceAdapter&) = delete;

  void Submit(const service::Command& c,
              std::function<void(const Reply&)> done) override;

  // The service's schedule for a plan.
  static service::Schedule ScheduleOf(const SamplingPlan& plan);

 private:
  void ReadSamples();
  void FollowStatus();

  service::DeviceService* service_;
  DeviceBridge* bridge_;
  SamplingPlan plan_;
  std::atomic<bool> stop_{false};
  std::mutex goneMutex_;
  std::string gone_;  // why the port is not open now; "" while it is
  std::thread samples_;
  std::thread status_;
};

}  // namespace tavix::bridge
