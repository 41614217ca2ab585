/*
 * Packs the arguments of the analog output calls into a four-byte block and runs one command with
 * it on the given port. Tavix_DA and Tavix_DA_Data share a block layout and differ in the command
 * code only. Tavix_RDA goes through RunWordCommand, the others through RunCommand.
 */
#include <cstdint>

#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

// Tavix_DA and Tavix_DA_Data send the same block under their own codes.
std::int32_t WriteOutput(std::int32_t handle, Command code,
                         std::int32_t channel, std::int32_t setting,
                         std::int32_t value) {
  // The casts cut, they don't refuse: channel and setting keep their low 8 bits, value its low 16,
  // low byte first. A value of 0x1234 goes out as 0x34, 0x12, and 65536 as 0.
  DataBlock block{
      static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(setting),
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return RunCommand(handle, code, block);
}

std::int32_t DA_Update(std::int32_t handle) {
  DataBlock block{};
  return RunCommand(handle, Command::DA_Update, block);
}

std::int32_t RDA(std::int32_t handle, std::int32_t channel) {
  DataBlock block{static_cast<std::uint8_t>(channel), 0, 0, 0};
  return RunWordCommand(handle, Command::RDA, block);
}

}  // namespace
}  // namespace tavix

extern "C" {

TAVIX_API int32_t TAVIX_CALL Tavix_DA(TavixPort handle, int32_t channel,
                                      int32_t setting, int32_t value) {
  return tavix::WriteOutput(handle, tavix::Command::DA, channel, setting,
                            value);
}

TAVIX_API int32_t TAVIX_CALL Tavix_DA_Data(TavixPort handle, int32_t channel,
                                           int32_t setting, int32_t value) {
  return tavix::WriteOutput(handle, tavix::Command::DA_Data, channel, setting,
                            value);
}

TAVIX_API int32_t TAVIX_CALL Tavix_DA_Update(TavixPort handle) {
  return tavix::DA_Update(handle);
}

TAVIX_API int32_t TAVIX_CALL Tavix_RDA(TavixPort handle, int32_t channel) {
  return tavix::RDA(handle, channel);
}

}  // extern "C"
