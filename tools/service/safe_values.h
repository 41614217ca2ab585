// The outputs' safe values: what a safe state writes when whoever commanded
// the outputs is gone (device_service.h, GoSafe), as the device takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::service {

struct SafeValues {
  // The digital output bits that have a safe value, and those values; the
  // other bits keep what the device has.
  std::uint8_t digitalMask = 0;
  std::uint8_t digitalBits = 0;
  struct Analog {
    int channel = 0;
    int setting = 0;
    std::int32_t code = 0;
  };
  std::vector<Analog> analog;  // one per channel

  bool empty() const { return digitalMask == 0 && analog.empty(); }
  // Adds `more`, its values replacing these where both have one.
  void Merge(const SafeValues& more);
};

// What a safe state did, as its safe-state event says.
struct SafeResult {
  bool written = false;   // false: the device is not open; written at reopen
  bool verified = false;  // written, and the read-back shows every value
  std::string text;       // the event's text
};

}  // namespace tavix::service
