// Cuts the device's incoming byte stream into command frames. A frame
// starts with 0x55 0xAA and ends with a matching checksum; anything else is
// dropped a byte at a time until the stream lines up with a frame again.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/wire.h"

namespace tavix::sim {

class FrameReader {
 public:
  // Takes received bytes and returns the frames they complete, in order.
  std::vector<CommandFrame> Feed(const std::uint8_t* bytes, std::size_t count);

  // Forgets a frame that was begun but not finished (the line went quiet):
  // its bytes count as discarded.
  void DropPartial();

  std::size_t pending() const { return buffer_.size(); }
  // Bytes that belonged to no valid frame, since the start.
  std::size_t discarded() const { return discarded_; }
  // The bytes dropped since the last call, for the frame log.
  Bytes TakeDropped();

 private:
  void Drop(std::size_t count);

  Bytes buffer_;
  Bytes dropped_;
  std::size_t discarded_ = 0;
};

}  // namespace tavix::sim
