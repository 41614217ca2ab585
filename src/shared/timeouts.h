// The timeouts every port of the library runs with, and the limits they
// give a read or a write of n bytes. No platform header is needed here, so
// that the tools and tests can name these times too.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavix::sys {

// Milliseconds. A read of n bytes ends when n bytes arrived, after
// readTotalMultiplier * n + readTotalConstant, or when more than
// readInterval passes between two bytes; a write of n bytes ends when all are
// out or after writeTotalMultiplier * n + writeTotalConstant.
struct Timeouts {
  std::uint32_t readInterval;
  std::uint32_t readTotalMultiplier;
  std::uint32_t readTotalConstant;
  std::uint32_t writeTotalMultiplier;
  std::uint32_t writeTotalConstant;
};

constexpr Timeouts kPortTimeouts{1000, 100, 1000, 100, 1000};

using Milliseconds = std::chrono::milliseconds;

// The longest a read of `count` bytes lasts.
constexpr Milliseconds ReadLimit(std::uint32_t count) {
  return Milliseconds(std::uint64_t{kPortTimeouts.readTotalMultiplier} * count +
                      kPortTimeouts.readTotalConstant);
}

// The longest one write call of `count` bytes lasts.
constexpr Milliseconds WriteLimit(std::uint32_t count) {
  return Milliseconds(std::uint64_t{kPortTimeouts.writeTotalMultiplier} *
                          count +
                      kPortTimeouts.writeTotalConstant);
}

// The silence after a byte that ends a read.
constexpr Milliseconds kReadInterval{kPortTimeouts.readInterval};

}  // namespace tavix::sys
