// Joins a device service to its bridge: the service's samples become
// readings, its link state the device's status, its model the state topics
// and events, and the bridge's commands go to the service's command queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/device_access.h"
#include "bridge/plan.h"
#include "service/device_service.h"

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
  // The bit is set in the value the outputs will have once the writes
  // already queued are done: the read-back when none is, else what the
  // last of them writes. So two bits switched at once both take effect.
  service::AckOutcome Acknowledge(const std::string& name) override;
  void SubmitBit(
      int bit, bool on,
      std::function<void(const Reply&, const service::Command&)> done) override;

  // The service's schedule for a plan.
  static service::Schedule ScheduleOf(const SamplingPlan& plan);

 private:
  void ReadSamples();
  void FollowStatus();
  // Publishes the model's changes from `next` on; the identity the model
  // had before them goes with the events.
  void FollowModel(std::uint64_t next, service::Reported deviceId,
                   service::Reported infoWord);
  // The whole state from the model, to the bridge; returns it.
  service::DeviceState PublishState();

  service::DeviceService* service_;
  DeviceBridge* bridge_;
  SamplingPlan plan_;
  std::atomic<bool> stop_{false};
  std::mutex goneMutex_;
  std::string gone_;  // why the port is not open now; "" while it is
  // The digital output writes queued and not yet answered, and the value
  // the last of them writes. Shared with the answers, which may come after
  // this adapter is gone.
  struct OutputWrites {
    std::mutex mutex;
    int queued = 0;
    std::int32_t value = 0;
  };
  std::shared_ptr<OutputWrites> writes_ = std::make_shared<OutputWrites>();
  std::thread samples_;
  std::thread status_;
  std::thread model_;
};

}  // namespace tavix::bridge
