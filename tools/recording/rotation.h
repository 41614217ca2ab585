// When a log starts its next file: at UTC clock boundaries (--rotate 1h,
// 15min, 1min: 14:00:00, 14:15:00, ...) or once a file holds a size
// (--rotate 100MB, 2KB; K, M and G are powers of 1000, KiB, MiB and GiB of
// 1024).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavix::recording {

struct Rotation {
  enum class Kind { kNone, kClock, kSize };
  Kind kind = Kind::kNone;
  std::chrono::seconds period{0};  // kClock: divides a day
  std::uint64_t bytes = 0;         // kSize
};

// "1h", "15min", "1min", "30s", "100MB", "2KB", "1MiB"; throws
// std::invalid_argument with a message naming the text and what is taken.
Rotation ParseRotation(const std::string& text);

// The first clock boundary of `period` after `t` (strictly later), counted
// from midnight UTC.
std::chrono::system_clock::time_point NextBoundary(
    std::chrono::system_clock::time_point t, std::chrono::seconds period);

}  // namespace tavix::recording
