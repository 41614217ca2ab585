// The command exchange every device function runs: one command frame out,
// one reply frame in.
#pragma once

#include <cstdint>

#include "shared/frame.h"
#include "tavix.h"

namespace tavix {

// RecvReply's result for the refusal marker, beside the data lengths 0 to 4.
constexpr std::int32_t kRefused = 255;

// Writes the command frame of `code` and `block`: 0, or -1 when the write
// failed.
std::int32_t SendCmd(std::int32_t handle, std::int32_t code,
                     const DataBlock& block);

// Reads and verifies one reply frame and copies its data bytes over the
// front of `block`: the number of data bytes (0 to 4), kRefused for the
// refusal marker, or -1 when the read failed, the frame is incomplete or its
// checksum does not match. `block` is untouched unless a frame verified.
std::int32_t RecvReply(std::int32_t handle, DataBlock& block);

// SendCmd then RecvReply, mapped to a device function's outcome: 0 on
// success (block holds the reply), TAVIX_ERR_LINK on a link failure,
// TAVIX_ERR_REFUSED on a refusal.
std::int32_t RunCommand(std::int32_t handle, Command code, DataBlock& block);

// The result of a command that answers with a 16-bit value: block byte 1 *
// 256 + byte 0 on success, else the failure.
std::int32_t RunWordCommand(std::int32_t handle, Command code,
                            DataBlock& block);

constexpr std::int32_t Word(const DataBlock& block, int low) {
  return block[low + 1] * 256 + block[low];
}

}  // namespace tavix
