// The serial port: opening, configuring, writing, reading and closing.
#pragma once

#include <cstdint>

namespace tavix {

constexpr std::uint32_t kQueueSize = 512;

// ComWrite gives up with -1 after this many write calls in a row that
// succeed without writing a byte (flow control holding the line): with the
// write timeout of an 8-byte frame that is about 5.4 s.
constexpr int kMaxStalledWrites = 3;

std::int32_t ComOpen(std::int32_t port, std::int32_t baud);
std::int32_t ComWrite(std::int32_t handle, std::int32_t count,
                      const std::uint8_t* bytes);
std::int32_t ComRead(std::int32_t handle, std::int32_t count,
                     std::uint8_t* buffer);
void ComPurge(std::int32_t handle);
// Clears the line's error state and returns the flags it had. The queue
// counts go to `inQueue` and `outQueue`; with both null they are not asked
// for, which spares POSIX two requests before every command frame.
std::uint32_t ComStatus(std::int32_t handle, std::int32_t* inQueue,
                        std::int32_t* outQueue);

}  // namespace tavix
