// The platform's serial calls, as the link layer uses them. One
// implementation is chosen at build time (POSIX, Windows, or the scripted
// fake of the unit tests); each keeps all a port's state behind its handle.
#pragma once

#include <cstdint>

#include "serial_native.h"  // NativeLine: the rest of the platform's line block

namespace tavix::sys {

using Handle = std::int32_t;
constexpr Handle kInvalidHandle = -1;

// Values of the open call, as the Windows serial API names them.
constexpr std::uint32_t kGenericReadWrite = 0xC0000000u;
constexpr std::uint32_t kOpenExisting = 3;

constexpr std::uint32_t kPurgeTxAbort = 0x0001;
constexpr std::uint32_t kPurgeRxAbort = 0x0002;
constexpr std::uint32_t kPurgeTxClear = 0x0004;
constexpr std::uint32_t kPurgeRxClear = 0x0008;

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

// The timeouts every port of the library runs with. Windows keeps them in the
// driver once installed; POSIX has nowhere to keep them with the descriptor,
// so its reads and writes apply these and its SetTimeouts accepts only them.
constexpr Timeouts kPortTimeouts{1000, 100, 1000, 100, 1000};

constexpr bool operator==(const Timeouts& a, const Timeouts& b) {
  return a.readInterval == b.readInterval &&
         a.readTotalMultiplier == b.readTotalMultiplier &&
         a.readTotalConstant == b.readTotalConstant &&
         a.writeTotalMultiplier == b.writeTotalMultiplier &&
         a.writeTotalConstant == b.writeTotalConstant;
}

// The four fields the library sets; every other setting of the port travels
// untouched in `native` from GetLine to SetLine.
struct LineSettings {
  std::uint32_t baudRate;
  std::uint8_t byteSize;
  std::uint8_t parity;    // 0 none
  std::uint8_t stopBits;  // 0 one stop bit
  NativeLine native;
};

struct QueueCounts {
  std::uint32_t inQueue;
  std::uint32_t outQueue;
};

Handle Open(const char* name, std::uint32_t access, std::uint32_t shareMode,
            std::uint32_t creation, std::uint32_t flags);
bool SetupQueues(Handle h, std::uint32_t inQueue, std::uint32_t outQueue);
bool SetTimeouts(Handle h, const Timeouts& timeouts);
bool GetLine(Handle h, LineSettings* line);
bool SetLine(Handle h, const LineSettings& line);
bool Write(Handle h, const std::uint8_t* bytes, std::uint32_t count,
           std::uint32_t* written);
bool Read(Handle h, std::uint8_t* bytes, std::uint32_t count,
          std::uint32_t* got);
bool Purge(Handle h, std::uint32_t flags);
// `counts` may be null: the queue counts are then not asked for.
bool ClearError(Handle h, std::uint32_t* errors, QueueCounts* counts);
bool Close(Handle h);

}  // namespace tavix::sys
