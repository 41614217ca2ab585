// The library's exchange times in seconds, for real-timeout tests that
// compare them with a measured duration. Each test widens its window around
// them as its machine needs; the times themselves are the library's.
#pragma once

#include <chrono>

#include "timing.h"

namespace tavix::testing {

constexpr double Seconds(std::chrono::milliseconds t) {
  return std::chrono::duration<double>(t).count();
}

constexpr double kSilentReply = Seconds(kSilentReplyTime);      // 1.6
constexpr double kReplyInterval = Seconds(kReplyIntervalTime);  // 1.0
constexpr double kFrameWrite = Seconds(kFrameWriteTime);        // 1.8
constexpr double kHeldFrame = Seconds(kHeldFrameTime);          // 5.4

}  // namespace tavix::testing
