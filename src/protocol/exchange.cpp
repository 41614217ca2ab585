/*
 * Sends a command frame, then checks the reply and reduces it to data, a refusal or a link error.
 * One block serves both directions, so a successful reply overwrites the front of the parameters
 * sent.
 */
#include "protocol/exchange.h"

#include <algorithm>

#include "link/serial_port.h"

namespace tavix {

std::int32_t SendCmd(std::int32_t handle, std::int32_t code,
                     const DataBlock& block) {
  const auto frame = CommandFrame(static_cast<std::uint8_t>(code), block);
  return ComWrite(handle, kCommandFrameSize, frame.data());
}

std::int32_t RecvReply(std::int32_t handle, DataBlock& block) {
  std::uint8_t reply[kReplyFrameSize];
  const std::int32_t got = ComRead(handle, kReplyFrameSize, reply);
  if (got <= 0) return TAVIX_ERR_LINK;

  const int length = reply[0];
  // Tested before the length limit, which 255 would fail as a link error.
  if (length == kRefusal) return kRefused;
  // The frame needs its length byte, data and checksum: length 2 takes 4 bytes, and further bytes
  // are ignored. The limit also keeps the checksum index inside `reply`.
  if (length > kMaxReplyData || got < length + 2) return TAVIX_ERR_LINK;
  if (Checksum(reply, length + 1) != reply[length + 1]) return TAVIX_ERR_LINK;

  std::copy(reply + 1, reply + 1 + length, block.begin());
  return length;
}

std::int32_t RunCommand(std::int32_t handle, Command code, DataBlock& block) {
  if (SendCmd(handle, static_cast<std::int32_t>(code), block) < 0)
    return TAVIX_ERR_LINK;
  const std::int32_t reply = RecvReply(handle, block);
  if (reply < 0) return TAVIX_ERR_LINK;
  // kRefused is positive, so the test for negative results lets it through to here.
  if (reply == kRefused) return TAVIX_ERR_REFUSED;
  return 0;
}

std::int32_t RunWordCommand(std::int32_t handle, Command code,
                            DataBlock& block) {
  const std::int32_t outcome = RunCommand(handle, code, block);
  return outcome < 0 ? outcome : Word(block, 0);
}

}  // namespace tavix
