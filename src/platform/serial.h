// The platform's serial calls, as the link layer uses them. One
// implementation is chosen at build time (POSIX, Windows, or the scripted
// fake of the unit tests); each keeps all a port's state behind its handle.
#pragma once

#include <cstdint>
#include <string>

#include "serial_native.h"  // NativeLine: the rest of the platform's line block
#include "shared/timeouts.h"

namespace tavix::sys {

using Handle = std::int32_t;
constexpr Handle kInvalidHandle = -1;

constexpr std::uint32_t kPurgeTxAbort = 0x0001;
constexpr std::uint32_t kPurgeRxAbort = 0x0002;
constexpr std::uint32_t kPurgeTxClear = 0x0004;
constexpr std::uint32_t kPurgeRxClear = 0x0008;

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

// The device that Open(name) opens, as a path of this platform. False when
// `name` names none.
bool DevicePath(const char* name, std::string* path);
// Opens the device of port `name` ("COM3") for reading and writing, only if
// it exists, exclusively (no other open succeeds while this handle is open,
// in this process or another; on POSIX an advisory lock, which
// TakeExclusiveMode completes), for synchronous transfers only.
Handle Open(const char* name);
// Opens the device `path` as Open opens a port's device: a path DevicePath
// gives, or one an application names (POSIX: a device file such as
// /dev/ttyUSB0; Windows: COM12 or \\.\COM12).
Handle OpenPath(const char* path);
// Asks the driver for its low-latency mode, in which USB adapters pass
// received bytes on at once instead of holding them for up to 16 ms. False
// when the driver has no such mode; then nothing changed.
bool EnterLowLatency(Handle h);
// Gives the mode back as EnterLowLatency found it.
void LeaveLowLatency(Handle h);
// A terminal's own exclusive mode (TIOCEXCL on POSIX), besides the hold that
// Open takes. A Windows port has none: its share mode is the hold.
struct ExclusiveMode {
  bool wasSet = false;          // already set when the open looked
  bool pseudoTerminal = false;  // the port is a pseudo-terminal
};
// Sets the port's exclusive mode when it is clear, as the opening process's
// own: Close clears it again only in that process, never in a forked child
// that shares the descriptor. Returns how the mode was found.
ExclusiveMode TakeExclusiveMode(Handle h);
bool SetupQueues(Handle h, std::uint32_t inQueue, std::uint32_t outQueue);
// Makes kPortTimeouts hold for every later read and write on `h`. Windows
// keeps them in the driver, so they are installed there; the POSIX reads and
// writes apply kPortTimeouts themselves, so there it does nothing.
bool ApplyPortTimeouts(Handle h);
bool GetLine(Handle h, LineSettings* line);
bool SetLine(Handle h, const LineSettings& line);
bool Write(Handle h, const std::uint8_t* bytes, std::uint32_t count,
           std::uint32_t* written);
bool Read(Handle h, std::uint8_t* bytes, std::uint32_t count,
          std::uint32_t* got);
bool Purge(Handle h, std::uint32_t flags);
// `counts` may be null: the queue counts are then not asked for.
bool ClearError(Handle h, std::uint32_t* errors, QueueCounts* counts);
enum class CloseResult { Closed, NotAPort };
// Closes `h` when it is a serial port, also one whose device hung up and also
// when the close itself fails: Closed. Leaves anything else open: NotAPort.
CloseResult Close(Handle h);

}  // namespace tavix::sys
