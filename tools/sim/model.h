// What the device does with each command: its inputs, outputs and EEPROM,
// without any line or timing. The Device runs it on frames from the line;
// tests can run it directly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "sim/config.h"
#include "sim/eeprom.h"
#include "sim/wire.h"

namespace tavix::sim {

class Model {
 public:
  explicit Model(const Config& config);

  // Carries out the command of a verified frame and returns its reply
  // frame. `ms` is the time since the device started, for the waveforms.
  Bytes Respond(const CommandFrame& frame, double ms);

  std::uint16_t deviceId() const { return deviceId_; }
  std::uint16_t analogOutput(int channel) const;
  std::optional<std::uint16_t> pendingOutput(int channel) const;
  std::uint8_t digitalOutputs() const { return digitalOutputs_; }
  std::uint16_t eepromWord(std::uint16_t address) const {
    return eeprom_.Read(address);
  }
  int calibrations() const { return calibrations_; }

  void SetDigitalInputs(std::uint16_t bits) { digitalInputs_ = bits; }
  void SetDeviceId(std::uint16_t id) { deviceId_ = id; }
  // What a power cycle clears: every output, and the values loaded for
  // them, back to 0. The EEPROM keeps its words; the inputs, the identity
  // and the count of calibrations stay (the simulator's, not the device's).
  void PowerCycle();
  void SetInput(int channel, const AnalogSource& source);

 private:
  Bytes Word(std::uint16_t value) const;

  std::uint16_t deviceId_;
  std::uint16_t infoWord_;
  AnalogSource defaultInput_;
  std::vector<AnalogSource> inputs_;
  std::vector<std::uint16_t> outputs_;
  std::vector<std::optional<std::uint16_t>> pending_;
  std::uint16_t digitalInputs_;
  std::uint8_t digitalOutputs_ = 0;
  int calibrations_ = 0;
  Eeprom eeprom_;
  std::minstd_rand random_;
};

}  // namespace tavix::sim
