/*
 * Arms a deadline when the broker is lost or a command comes with a lease, and drops it when the
 * broker returns or a later command has no lease. A deadline that runs out calls GoSafe on the
 * deadlines' thread, which hands the safe values to the device service and logs the outcome. One
 * mutex guards the service pointer, the stop flag and the arming, and Stop must come before the
 * service is destroyed.
 */
#include "bridge/loss_of_control.h"

#include <algorithm>
#include <future>
#include <sstream>
#include <utility>

#include "host/safe_state.h"

namespace tavix::bridge {
namespace {

// One deadline per key: bit 3 gives "do/3" and analog output 3 gives "da/3", so leases on
// different outputs run side by side and a renewed one replaces only itself.
std::string Key(const DrivenOutput& o) {
  switch (o.kind) {
    case DrivenOutput::Kind::kDigitalOutputs:
      return "do";
    case DrivenOutput::Kind::kBit:
      return "do/" + std::to_string(o.index);
    case DrivenOutput::Kind::kAnalog:
      return "da/" + std::to_string(o.index);
  }
  return "?";
}

constexpr const char* kBrokerKey = "broker";

}  // namespace

std::string Describe(const DrivenOutput& o) {
  switch (o.kind) {
    case DrivenOutput::Kind::kDigitalOutputs:
      return "the digital outputs";
    case DrivenOutput::Kind::kBit:
      return "digital output bit " + std::to_string(o.index);
    case DrivenOutput::Kind::kAnalog:
      return "analog output " + std::to_string(o.index);
  }
  return "?";
}

LossOfControl::LossOfControl(
    service::SafeValues declared,
    std::optional<std::chrono::duration<double>> safeAfter, Log log)
    : declared_(std::move(declared)),
      safeAfter_(safeAfter),
      log_(std::move(log)) {}

void LossOfControl::SetService(service::DeviceService* service) {
  std::lock_guard<std::mutex> lock(mu_);
  service_ = service;
}

void LossOfControl::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  // Outside the lock: an action under way takes it.
  deadlines_.reset();
}

service::SafeValues LossOfControl::SafeFor(const DrivenOutput& o) const {
  service::SafeValues v;
  switch (o.kind) {
    case DrivenOutput::Kind::kDigitalOutputs:
      v.digitalMask = declared_.digitalMask;
      break;
    case DrivenOutput::Kind::kBit:
      v.digitalMask = static_cast<std::uint8_t>(declared_.digitalMask &
                                                (1u << (o.index & 7)));
      break;
    case DrivenOutput::Kind::kAnalog:
      for (const auto& a : declared_.analog) {
        if (a.channel == o.index) v.analog.push_back(a);
      }
      break;
  }
  // Keeps values only where the mask allows. With a declared mask of 0x05 and bits 0x04, bit 2
  // yields mask and bits 0x04, while bit 1 yields mask 0, so nothing to write.
  v.digitalBits =
      static_cast<std::uint8_t>(declared_.digitalBits & v.digitalMask);
  return v;
}

void LossOfControl::Broker(bool up) {
  if (!safeAfter_ || declared_.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Stop() destroys deadlines_ after setting this flag under the lock, so the flag must be tested
  // before deadlines_ is touched.
  if (stopped_) return;
  if (up) {
    deadlines_->Disarm(kBrokerKey);
    return;
  }
  // A loss that goes on counts from its start.
  const std::string cause =
      "the broker unreachable for " + host::SecondsPhrase(safeAfter_->count());
  deadlines_->ArmUnlessArmed(
      kBrokerKey,
      std::chrono::duration_cast<std::chrono::nanoseconds>(*safeAfter_),
      [this, cause] { GoSafe(cause, declared_); });
}

void LossOfControl::Driven(const DrivenOutput& o, std::optional<double> lease) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopped_) return;
  if (!lease) {
    deadlines_->Disarm(Key(o));
    // A write of the whole byte drives each bit as well, so the leases on single bits end with it.
    if (o.kind == DrivenOutput::Kind::kDigitalOutputs) {
      for (int bit = 0; bit < 8; ++bit) {
        deadlines_->Disarm(Key({DrivenOutput::Kind::kBit, bit}));
      }
    }
    return;
  }
  const std::string cause = "the " + host::SecondsPhrase(*lease) +
                            " lease of " + Describe(o) + " ran out";
  const service::SafeValues values = SafeFor(o);
  deadlines_->Arm(Key(o),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::duration<double>(*lease)),
                  [this, cause, values] { GoSafe(cause, values); });
}

// The request is made under the lock, so SetService() cannot swap the pointer midway, but the wait
// is outside it, so Broker() and Driven() are not held up meanwhile.
void LossOfControl::GoSafe(const std::string& cause,
                           const service::SafeValues& values) {
  std::future<service::SafeResult> result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_ || service_ == nullptr) return;
    result = service_->GoSafe(cause, values);
  }
  // The service lives until Stop() has ended this thread.
  if (result.wait_for(host::kSafeWait) == std::future_status::ready) {
    log_(result.get().text);
  } else {
    // Running out of time only ends the wait; nothing here withdraws the request.
    log_("the safe state (" + cause + ") did not finish in " +
         std::to_string(host::kSafeWait.count()) + " s");
  }
}

}  // namespace tavix::bridge
