// The device as the Modbus server sees it, over a device service: sampled
// values from its latest sample (never waiting for the device, and never
// one that is stale: with the link not up, or the sample older than two
// sweeps and a second, the answer is a failure), the outputs' read-backs
// from its device model while the link is up, everything else as a command
// queued on the service and waited for until the service answers it: the
// service expires a command that waited too long before it starts
// (Options::commandTimeout), so the wait is at most that and one exchange.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "host/channels.h"
#include "modbus/device.h"
#include "service/device_service.h"

namespace tavix::modbus {

class ServiceDevice : public Device {
 public:
  // `service` samples `schedule` (set here); it outlives this object.
  // The schedule's analog channels are host::SweepChannels(inputs): each
  // input's reading (the mean where it averages) gives its float in its
  // unit, its last conversion its code.
  ServiceDevice(service::DeviceService& service, service::Schedule schedule,
                std::vector<host::InputChannel> inputs);

  Word DigitalInputs() override;
  Word DigitalOutputs() override;
  Word SetDigitalOutputs(std::uint8_t mask, std::uint8_t bits) override;
  Words AnalogCodes(int first, int count) override;
  Answer<std::vector<float>> AnalogValues(int first, int count) override;
  Word AnalogOutput(int channel) override;
  Word SetAnalogOutput(int channel, std::uint16_t value) override;
  Word EepromRead(int address) override;
  Word EepromWrite(int address, std::uint16_t value) override;
  DeviceStatus Status() override;
  std::vector<service::AlarmState> AlarmStates() override;
  bool AcknowledgeAlarm(int index) override;

 private:
  // The latest sample, or why there is none to give.
  struct Latest {
    std::string error;
    service::Sample sample;
    // The sample's inputs' readings (host::ReadingsOf).
    std::vector<host::InputReading> readings;
    // The code of input `index`, or -1 for the digital inputs.
    Word At(int index) const;
  };
  Latest Sampled() const;
  Word Run(const service::Command& c) const;
  Word ReadBack(service::Op op, int channel) const;
  int SampledIndex(int channel) const;  // the input's index; -1: none

  service::DeviceService& service_;
  const service::Schedule schedule_;
  const std::vector<host::InputChannel> inputs_;
  const std::chrono::duration<double> fresh_;  // how old a sample may be
  std::mutex outputsMu_;  // a read-back and its write of the outputs
};

}  // namespace tavix::modbus
