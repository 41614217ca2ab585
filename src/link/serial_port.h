// The serial port: opening, configuring, writing, reading and closing.
#pragma once

#include <cstdint>

#include "shared/timing.h"  // kMaxStalledWrites

namespace tavix {

constexpr std::uint32_t kQueueSize = 512;

// The device name of port number `port`: "COM" and the number in decimal,
// with a minus sign when negative, nothing else ("COM3", "COM12", "COM-1").
struct PortName {
  char text[16];  // "COM-2147483648" and its terminator fit
};
PortName NameOfPort(std::int32_t port);

std::int32_t ComOpen(std::int32_t port, std::int32_t baud);
// ComOpen for a device given by its path; a null path opens nothing.
std::int32_t ComOpenPath(const char* path, std::int32_t baud);
std::int32_t ComWrite(std::int32_t handle, std::int32_t count,
                      const std::uint8_t* bytes);
std::int32_t ComRead(std::int32_t handle, std::int32_t count,
                     std::uint8_t* buffer);
// Discards both driver queues. False when that failed, which it does on
// anything that is not a serial port.
bool ComPurge(std::int32_t handle);
// Clears the line's error state and returns the flags it had. The queue
// counts go to `inQueue` and `outQueue`; with both null they are not asked
// for, which spares POSIX two requests before every command frame.
std::uint32_t ComStatus(std::int32_t handle, std::int32_t* inQueue,
                        std::int32_t* outQueue);

}  // namespace tavix
