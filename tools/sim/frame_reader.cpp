/*
 * Gathers bytes in buffer_ across calls, so a frame may arrive in pieces, and cuts out 8-byte
 * frames whose last byte matches the sum of the first seven. What fits no frame goes through Drop,
 * which counts it and keeps it for TakeDropped.
 */
#include "sim/frame_reader.h"

#include <algorithm>

namespace tavix::sim {

std::vector<CommandFrame> FrameReader::Feed(const std::uint8_t* bytes,
                                            std::size_t count) {
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  std::vector<CommandFrame> frames;
  for (;;) {
    // Line up on the start bytes.
    while (!buffer_.empty() &&
           (buffer_[0] != kStart0 ||
            (buffer_.size() > 1 && buffer_[1] != kStart1))) {
      // A lone first start byte at the end is kept, since the second may come with the next call.
      Drop(1);
    }
    if (buffer_.size() < 8) break;
    if (Sum(buffer_.data(), 7) != buffer_[7]) {
      // Not a frame after all: the real one may start inside it.
      Drop(1);
      continue;
    }
    CommandFrame f;
    std::copy_n(buffer_.begin(), 8, f.begin());
    frames.push_back(f);
    buffer_.erase(buffer_.begin(), buffer_.begin() + 8);
  }
  return frames;
}

void FrameReader::DropPartial() { Drop(buffer_.size()); }

Bytes FrameReader::TakeDropped() {
  Bytes out;
  out.swap(dropped_);
  return out;
}

void FrameReader::Drop(std::size_t count) {
  dropped_.insert(dropped_.end(), buffer_.begin(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  buffer_.erase(buffer_.begin(),
                buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  // This total stays when TakeDropped empties dropped_.
  discarded_ += count;
}

}  // namespace tavix::sim
