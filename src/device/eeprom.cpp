/*
 * Reads and writes EEPROM words, one command per call. Both commands carry the address in the
 * first two bytes of the block, and a write adds the value in the last two.
 */
#include <cstdint>

#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

std::int32_t EEP_RD(std::int32_t handle, std::int32_t address) {
  DataBlock block{static_cast<std::uint8_t>(address),
                  static_cast<std::uint8_t>(address >> 8), 0, 0};
  return RunWordCommand(handle, Command::EEP_RD, block);
}

std::int32_t EEP_WR(std::int32_t handle, std::int32_t address,
                    std::int32_t value) {
  // Each word goes low byte first and keeps its low 16 bits: address 0x0102 with value 0xABCD
  // gives 02 01 CD AB.
  DataBlock block{static_cast<std::uint8_t>(address),
                  static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(value),
                  static_cast<std::uint8_t>(value >> 8)};
  return RunCommand(handle, Command::EEP_WR, block);
}

}  // namespace
}  // namespace tavix

extern "C" {

TAVIX_API int32_t TAVIX_CALL Tavix_EEP_RD(TavixPort handle, int32_t address) {
  return tavix::EEP_RD(handle, address);
}

TAVIX_API int32_t TAVIX_CALL Tavix_EEP_WR(TavixPort handle, int32_t address,
                                          int32_t value) {
  return tavix::EEP_WR(handle, address, value);
}

}  // extern "C"
