#include <cstdint>

#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

std::uint8_t ClampedCount(std::int32_t count) {
  if (count < 0) count = 1;
  if (count > 100) count = 100;
  return static_cast<std::uint8_t>(count);
}

std::int32_t AD(std::int32_t handle, std::int32_t channel, std::int32_t setting,
                std::int32_t flag, std::int32_t count) {
  const auto flagBit = static_cast<std::uint8_t>((flag & 1) << 7);
  DataBlock block{static_cast<std::uint8_t>(channel),
                  static_cast<std::uint8_t>(setting | flagBit),
                  ClampedCount(count), 0};
  return RunWordCommand(handle, Command::AD, block);
}

std::int32_t CAL(std::int32_t handle) {
  DataBlock block{};  // no parameters: four zero bytes, as every such command
  return RunCommand(handle, Command::CAL, block);
}

// Multiply, then divide, each rounded to nearest: the order is part of the
// result. The bipolar offset is taken in 64 bits, so that every 32-bit code
// converts without overflow.
double ADV(std::int32_t range, std::int32_t code) {
  switch (static_cast<std::uint32_t>(range)) {
    case 1:
      return static_cast<double>(code) * 10000.0 / 65535.0;
    case 2:
      return static_cast<double>(std::int64_t{code} - 32767) * 5000.0 / 32768.0;
    case 3:
      return static_cast<double>(std::int64_t{code} - 32767) * 10000.0 /
             32768.0;
    default:
      return static_cast<double>(code) * 5000.0 / 65535.0;
  }
}

}  // namespace
}  // namespace tavix

extern "C" {

TAVIX_API int32_t TAVIX_CALL Tavix_AD(TavixPort handle, int32_t channel,
                                      int32_t setting, int32_t flag,
                                      int32_t count) {
  return tavix::AD(handle, channel, setting, flag, count);
}

TAVIX_API double TAVIX_CALL Tavix_ADV(int32_t range, int32_t code) {
  return tavix::ADV(range, code);
}

TAVIX_API int32_t TAVIX_CALL Tavix_CAL(TavixPort handle) {
  return tavix::CAL(handle);
}

}  // extern "C"
