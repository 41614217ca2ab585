// A device for the server's tests: its state in memory, and a switch that
// makes it gone. The tests read and change the state through With(), under
// the same lock as the server's threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "modbus/device.h"

namespace tavix::modbus {

// The starting values differ by table and index, so a wrong table or an offset slipped by one
// shows in a test: code 3 is 1003, while output 3 is 50003.
struct FakeState {
  FakeState() {
    for (int c = 0; c < 256; ++c) {
      codes[c] = static_cast<std::uint16_t>(1000 + c);
      outputs[c] = static_cast<std::uint16_t>(50000 + c);
    }
    for (int a = 0; a < 65536; ++a) {
      // The XOR gives each word a different value, none equal to its own address: word 0 holds
      // 0x5A5A.
      eeprom[a] = static_cast<std::uint16_t>(a ^ 0x5A5A);
    }
  }
  std::uint16_t inputs = 0xA5C3;
  std::uint8_t digitalOutputs = 0x81;
  std::array<std::uint16_t, 256> codes{};
  std::array<std::uint16_t, 256> outputs{};
  std::array<std::uint16_t, 65536> eeprom{};
  int writes = 0;  // commands that changed the device
};

// Values fail through Sampled() when the device is gone; those that stand for an exchange pass
// through Exchanged() first, which adds the busy switch and the delay. The switches are atomic, so
// a test can flip them while server threads run.
class FakeDevice : public Device {
 public:
  std::atomic<bool> gone{false};
  // Every exchange refused before it starts, as by a full command queue.
  std::atomic<bool> busy{false};
  // Each exchange takes this long; sampled values are at hand at once.
  std::atomic<int> exchangeMs{0};

  // The mutex is not recursive, so f must not call With() or a method that uses it. The result is
  // returned by value, after which the lock is released.
  template <class F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(state_);
  }

  Word DigitalInputs() override {
    return Sampled([](FakeState& s) { return s.inputs; });
  }
  Word DigitalOutputs() override {
    return Exchanged(
        [](FakeState& s) -> std::uint16_t { return s.digitalOutputs; });
  }
  Word SetDigitalOutputs(std::uint8_t mask, std::uint8_t bits) override {
    return Exchanged([&](FakeState& s) -> std::uint16_t {
      s.digitalOutputs =
          static_cast<std::uint8_t>((s.digitalOutputs & ~mask) | (bits & mask));
      ++s.writes;
      return s.digitalOutputs;
    });
  }
  // Tests gone but not busy, as a sampled value needs no exchange. The range is not checked here:
  // first + count may be at most 256.
  Words AnalogCodes(int first, int count) override {
    if (gone) return Words::Failed("the device is gone");
    return Words::Of(With([&](FakeState& s) {
      return std::vector<std::uint16_t>(s.codes.begin() + first,
                                        s.codes.begin() + first + count);
    }));
  }
  Answer<std::vector<float>> AnalogValues(int first, int count) override {
    const Words codes = AnalogCodes(first, count);
    if (!codes.value) return Answer<std::vector<float>>::Failed(codes.error);
    std::vector<float> values;
    for (std::uint16_t c : *codes.value) {
      // Dividing by 4 is exact in a float, so tests can compare bit patterns: code 1003 becomes
      // 250.75.
      values.push_back(static_cast<float>(c) / 4.0f);
    }
    return Answer<std::vector<float>>::Of(values);
  }
  Word AnalogOutput(int channel) override {
    return Exchanged([&](FakeState& s) { return s.outputs[channel]; });
  }
  Word SetAnalogOutput(int channel, std::uint16_t value) override {
    return Exchanged([&](FakeState& s) {
      ++s.writes;
      // The assignment yields the stored value, which becomes the answer.
      return s.outputs[channel] = value;
    });
  }
  Word EepromRead(int address) override {
    return Exchanged([&](FakeState& s) { return s.eeprom[address]; });
  }
  Word EepromWrite(int address, std::uint16_t value) override {
    return Exchanged([&](FakeState& s) {
      ++s.writes;
      return s.eeprom[address] = value;
    });
  }
  // Alarm i's state; AcknowledgeAlarm as the service's machine does it.
  std::vector<service::AlarmState> alarms;
  std::vector<service::AlarmState> AlarmStates() override {
    // alarms lies outside FakeState but is read under the same lock; a test that sets it directly
    // has to do so while no server thread is running.
    return With([&](FakeState&) { return alarms; });
  }
  bool AcknowledgeAlarm(int index) override {
    return With([&](FakeState&) {
      if (index < 0 || static_cast<std::size_t>(index) >= alarms.size()) {
        return false;
      }
      service::AlarmState& s = alarms[static_cast<std::size_t>(index)];
      // Other states stay as they are and the call still returns true; false is for an index
      // without an alarm.
      if (s == service::AlarmState::kActive) {
        s = service::AlarmState::kAcknowledged;
      } else if (s == service::AlarmState::kCleared) {
        s = service::AlarmState::kNormal;
      }
      return true;
    });
  }

  DeviceStatus Status() override {
    DeviceStatus s;
    // Status answers even when the device is gone; 3 and 1 are the numbers ServiceDevice gives for
    // a link that is gone or up.
    s.link = gone ? 3 : 1;
    s.identified = true;
    s.deviceId = 0x1234;
    s.infoWord = 0x0102;
    s.sweeps = 0x12345678;
    s.exchanges = 0x100000005;  // the registers count modulo 2^32
    s.failed = 7;
    s.refused = 2;
    s.opens = 1;
    return s;
  }

 private:
  template <class F>
  Word Sampled(F f) {
    if (gone) return Word::Failed("the device is gone");
    return Word::Of(With(f));
  }
  template <class F>
  Word Exchanged(F f) {
    // Busy is tested before the delay, so a refused command costs no time and leaves the state
    // alone. The sleep runs without the lock, and gone is tested after it, so a device that
    // vanishes during the exchange fails it.
    if (busy) return Word::Busy("the command queue is full");
    if (exchangeMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(exchangeMs.load()));
    }
    return Sampled(f);
  }

  std::mutex mu_;
  FakeState state_;
};

}  // namespace tavix::modbus
