// What the Modbus server needs from one device. The server answers from
// here and nothing else, so it is tested against a fake.
//
// Every call may come from any connection's thread at the same time. A
// value the device service samples is given from its latest sample without
// waiting for the device; anything else is one exchange (or, for a write of
// the digital outputs, a read-back and a write), waited for: a command is
// either refused before it starts (busy) or its answer is given, never an
// answer of failure for a command that still runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/alarm.h"

namespace tavix::modbus {

// A value, or why there is none: the device is gone, did not answer,
// refused, or has not been sampled yet; or it is busy: the command was
// never started (its queue full, or it waited too long in it), so nothing
// was done. The reason is logged.
template <class T>
struct Answer {
  std::optional<T> value;
  std::string error;
  bool busy = false;

  static Answer Of(T v) { return {v, {}, false}; }
  static Answer Failed(std::string why) {
    return {std::nullopt, std::move(why), false};
  }
  static Answer Busy(std::string why) {
    return {std::nullopt, std::move(why), true};
  }
  // No value, for the reason another answer has none.
  template <class U>
  static Answer Failed(const Answer<U>& why) {
    return {std::nullopt, why.error, why.busy};
  }
};

using Word = Answer<std::uint16_t>;
using Words = Answer<std::vector<std::uint16_t>>;

// The device's status, for the status registers (register_map.h).
struct DeviceStatus {
  int link = 0;  // as StatusWord::kLink counts
  bool identified = false;
  std::uint16_t deviceId = 0, infoWord = 0;
  std::uint64_t sweeps = 0, exchanges = 0, failed = 0, refused = 0, opens = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual Word DigitalInputs() = 0;   // bits 0..15
  virtual Word DigitalOutputs() = 0;  // the read-back, bits 0..7
  // Sets the outputs of `mask` to those of `bits`, keeping the others as
  // the device reads them back: one Tavix_DO of the new byte, which it
  // returns.
  virtual Word SetDigitalOutputs(std::uint8_t mask, std::uint8_t bits) = 0;

  // The input codes of channels first .. first + count - 1, the sampled
  // ones from one sample.
  virtual Words AnalogCodes(int first, int count) = 0;
  // Their readings in their units (millivolts at their input ranges).
  virtual Answer<std::vector<float>> AnalogValues(int first, int count) = 0;

  virtual Word AnalogOutput(int channel) = 0;  // Tavix_RDA's read-back
  virtual Word SetAnalogOutput(int channel, std::uint16_t value) = 0;

  virtual Word EepromRead(int address) = 0;
  virtual Word EepromWrite(int address, std::uint16_t value) = 0;

  virtual DeviceStatus Status() = 0;

  // The channel file's alarms' states, in its order (the device service's;
  // at hand at once).
  virtual std::vector<service::AlarmState> AlarmStates() = 0;
  // Acknowledges alarm `index`; false when there is no such alarm.
  virtual bool AcknowledgeAlarm(int index) = 0;
};

}  // namespace tavix::modbus
