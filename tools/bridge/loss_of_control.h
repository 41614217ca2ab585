// The bridge's losses of control over one device's outputs: the broker
// unreachable for longer than --safe-after, and a command's lease not
// renewed in time. Either puts outputs at the channel file's safe values
// through the device service (GoSafe), once, on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "host/deadlines.h"
#include "service/device_service.h"

namespace tavix::bridge {

// The output a command drove: the digital outputs as a byte, one of their
// bits, or an analog output.
struct DrivenOutput {
  enum class Kind { kDigitalOutputs, kBit, kAnalog };
  Kind kind = Kind::kDigitalOutputs;
  int index = 0;  // the bit or the channel
};

class LossOfControl {
 public:
  using Log = std::function<void(const std::string&)>;
  // `safeAfter`: none, the broker's loss never sets off a safe state.
  LossOfControl(service::SafeValues declared,
                std::optional<std::chrono::duration<double>> safeAfter,
                Log log);

  // The service to put safe; until then (and after Stop) nothing is done.
  void SetService(service::DeviceService* service);
  // Ends every deadline; an action under way finishes first. After it the
  // service may go.
  void Stop();

  // The broker connection, up or lost.
  void Broker(bool up);
  // The safe values that a lease on `output` would write; empty: it has
  // none, and a lease on it is refused.
  service::SafeValues SafeFor(const DrivenOutput& output) const;
  // A command drove `output`: with a lease, it goes safe unless driven
  // again within `lease` seconds; without, an earlier lease on it ends.
  void Driven(const DrivenOutput& output, std::optional<double> lease);

 private:
  void GoSafe(const std::string& cause, const service::SafeValues& values);

  const service::SafeValues declared_;
  const std::optional<std::chrono::duration<double>> safeAfter_;
  const Log log_;
  mutable std::mutex mu_;
  service::DeviceService* service_ = nullptr;
  bool stopped_ = false;
  std::optional<host::Deadlines> deadlines_{std::in_place};
};

// "analog output 3", "digital output bit 2", "the digital outputs".
std::string Describe(const DrivenOutput& output);

}  // namespace tavix::bridge
