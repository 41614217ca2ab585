/*
 * Runs the digital input and output commands on an open port, each with a fresh four-byte block.
 * Tavix_DI and Tavix_RDO return the result of RunWordCommand, while Tavix_DO sends its bits and
 * returns that of RunCommand.
 */
#include <cstdint>

#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

std::int32_t DI(std::int32_t handle) {
  DataBlock block{};
  return RunWordCommand(handle, Command::DI, block);
}

std::int32_t DO(std::int32_t handle, std::int32_t outputs) {
  // Bits above the low 8 are dropped: 0x1FF goes out as 0xFF.
  DataBlock block{static_cast<std::uint8_t>(outputs), 0, 0, 0};
  return RunCommand(handle, Command::DO, block);
}

std::int32_t RDO(std::int32_t handle) {
  DataBlock block{};
  return RunWordCommand(handle, Command::RDO, block);
}

}  // namespace
}  // namespace tavix

extern "C" {

TAVIX_API int32_t TAVIX_CALL Tavix_DI(TavixPort handle) {
  return tavix::DI(handle);
}

TAVIX_API int32_t TAVIX_CALL Tavix_DO(TavixPort handle, int32_t outputs) {
  return tavix::DO(handle, outputs);
}

TAVIX_API int32_t TAVIX_CALL Tavix_RDO(TavixPort handle) {
  return tavix::RDO(handle);
}

}  // extern "C"
