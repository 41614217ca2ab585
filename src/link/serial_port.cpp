#include "link/serial_port.h"

#include <cstdio>

#include "platform/serial.h"
#include "tavix.h"

namespace tavix {

PortName NameOfPort(std::int32_t port) {
  PortName name{};
  std::snprintf(name.text, sizeof name.text, "COM%d", static_cast<int>(port));
  return name;
}

namespace {

// The set-up of a port just opened, the same whichever way it was named.
std::int32_t Configure(sys::Handle h, std::int32_t baud) {
  if (h == sys::kInvalidHandle) return TAVIX_NO_PORT;
  // A real port's exclusive mode ends with its last close, so a mode found
  // set means a live holder that our lock cannot see (root passes the mode):
  // the port is in use. On a pseudo-terminal the mode can outlive its holder
  // while the other side stays open; there the lock alone decides.
  const sys::ExclusiveMode mode = sys::TakeExclusiveMode(h);
  if (mode.wasSet && !mode.pseudoTerminal) {
    sys::Close(h);
    return TAVIX_NO_PORT;
  }

  sys::SetupQueues(h, kQueueSize, kQueueSize);
  sys::ApplyPortTimeouts(h);

  sys::LineSettings line{};
  sys::GetLine(h, &line);
  line.baudRate = static_cast<std::uint32_t>(baud);
  line.byteSize = 8;
  line.parity = 0;
  line.stopBits = 0;
  if (!sys::SetLine(h, line)) {
    sys::Close(h);
    return TAVIX_NO_PORT;
  }
  // Where the driver has no such mode the port works as it is.
  sys::EnterLowLatency(h);
  return h;
}

}  // namespace

std::int32_t ComOpen(std::int32_t port, std::int32_t baud) {
  return Configure(sys::Open(NameOfPort(port).text), baud);
}

std::int32_t ComOpenPath(const char* path, std::int32_t baud) {
  if (path == nullptr) return TAVIX_NO_PORT;
  return Configure(sys::OpenPath(path), baud);
}

std::uint32_t ComStatus(std::int32_t handle, std::int32_t* inQueue,
                        std::int32_t* outQueue) {
  std::uint32_t errors = 0;
  sys::QueueCounts counts{};
  const bool wanted = inQueue != nullptr || outQueue != nullptr;
  sys::ClearError(handle, &errors, wanted ? &counts : nullptr);
  if (inQueue != nullptr) *inQueue = static_cast<std::int32_t>(counts.inQueue);
  if (outQueue != nullptr) {
    *outQueue = static_cast<std::int32_t>(counts.outQueue);
  }
  return errors;
}

bool ComPurge(std::int32_t handle) {
  return sys::Purge(handle, sys::kPurgeTxClear | sys::kPurgeRxClear);
}

std::int32_t ComWrite(std::int32_t handle, std::int32_t count,
                      const std::uint8_t* bytes) {
  ComStatus(handle, nullptr, nullptr);  // the reset is all a write needs
  // The discard fails on anything that is no serial port (a file, a pipe, a
  // stale handle that now names one): nothing is written into it.
  if (!ComPurge(handle)) return -1;

  auto left = static_cast<std::uint32_t>(count);
  int stalled = 0;
  while (left > 0) {
    std::uint32_t written = 0;
    if (!sys::Write(handle, bytes, left, &written)) return TAVIX_ERR_LINK;
    if (written == 0) {
      if (++stalled == kMaxStalledWrites) return TAVIX_ERR_LINK;
      continue;
    }
    stalled = 0;
    bytes += written;
    left -= written;
  }
  return 0;
}

std::int32_t ComRead(std::int32_t handle, std::int32_t count,
                     std::uint8_t* buffer) {
  std::uint32_t got = 0;
  if (!sys::Read(handle, buffer, static_cast<std::uint32_t>(count), &got)) {
    sys::Purge(handle, sys::kPurgeTxAbort | sys::kPurgeRxAbort |
                           sys::kPurgeTxClear | sys::kPurgeRxClear);
    return TAVIX_ERR_LINK;
  }
  return static_cast<std::int32_t>(got);
}

}  // namespace tavix

extern "C" {

TAVIX_API TavixPort TAVIX_CALL Tavix_ComIni(int32_t port, int32_t baud) {
  return tavix::ComOpen(port, baud);
}

TAVIX_API TavixPort TAVIX_CALL Tavix_ComIniPath(const char* path,
                                                int32_t baud) {
  return tavix::ComOpenPath(path, baud);
}

TAVIX_API int32_t TAVIX_CALL Tavix_CloseCom(TavixPort handle) {
  if (handle == TAVIX_NO_PORT) return TAVIX_ERR_LINK;
  tavix::sys::LeaveLowLatency(handle);
  return tavix::sys::Close(handle) == tavix::sys::CloseResult::Closed
             ? 0
             : TAVIX_ERR_LINK;
}

}  // extern "C"
