// The serial calls on kernel32, synchronous only: no call is ever given an
// OVERLAPPED record.
#include <cstdint>
#include <string>

#include "platform/serial.h"

namespace tavix::sys {
namespace {

// Kernel handles fit in 32 bits on 64-bit Windows too, so the handle crosses
// the interface as its low 32 bits and is sign-extended back: -1 stays
// INVALID_HANDLE_VALUE.
Handle ToHandle(HANDLE h) {
  return static_cast<Handle>(reinterpret_cast<std::intptr_t>(h));
}

HANDLE ToNative(Handle h) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}

}  // namespace

bool DevicePath(const char* name, std::string* path) {
  // Only COM1 to COM9 are known as bare device names; the device namespace
  // prefix opens every port number, COM10 to COM63 included.
  *path = std::string("\\\\.\\") + name;
  return true;
}

Handle Open(const char* name) {
  std::string path;
  DevicePath(name, &path);
  return OpenPath(path.c_str());
}

Handle OpenPath(const char* path) {
  // A bare name (COM12) gets the device namespace prefix, as a port
  // number's name does; a path that has one (\\.\COM12) stays as it is.
  std::string full = path;
  if (full.rfind("\\\\.\\", 0) != 0 && full.rfind("\\\\?\\", 0) != 0) {
    DevicePath(path, &full);
  }
  // Share mode 0: exclusive; no security attributes; flags 0: synchronous
  // transfers only; no template.
  const HANDLE h = CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return ToHandle(h);
}

// The kernel32 serial calls have no low-latency mode: an adapter's latency
// timer is a setting of its driver there.
bool EnterLowLatency(Handle) { return false; }

void LeaveLowLatency(Handle) {}

ExclusiveMode TakeExclusiveMode(Handle) {
  return ExclusiveMode{};  // the share mode of the open is the whole hold
}

bool SetupQueues(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  return SetupComm(ToNative(h), inQueue, outQueue) != FALSE;
}

bool ApplyPortTimeouts(Handle h) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = kPortTimeouts.readInterval;
  t.ReadTotalTimeoutMultiplier = kPortTimeouts.readTotalMultiplier;
  t.ReadTotalTimeoutConstant = kPortTimeouts.readTotalConstant;
  t.WriteTotalTimeoutMultiplier = kPortTimeouts.writeTotalMultiplier;
  t.WriteTotalTimeoutConstant = kPortTimeouts.writeTotalConstant;
  return SetCommTimeouts(ToNative(h), &t) != FALSE;
}

bool GetLine(Handle h, LineSettings* line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool ok = GetCommState(ToNative(h), &dcb) != FALSE;
  if (!ok) {
    // Nothing to keep: start from a block SetCommState can take (Windows
    // knows binary mode only).
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
  }
  line->baudRate = dcb.BaudRate;
  line->byteSize = dcb.ByteSize;
  line->parity = dcb.Parity;
  line->stopBits = dcb.StopBits;
  line->native.dcb = dcb;
  return ok;
}

bool SetLine(Handle h, const LineSettings& line) {
  DCB dcb = line.native.dcb;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = line.byteSize;
  dcb.Parity = line.parity;
  dcb.StopBits = line.stopBits;
  return SetCommState(ToNative(h), &dcb) != FALSE;
}

bool Write(Handle h, const std::uint8_t* bytes, std::uint32_t count,
           std::uint32_t* written) {
  DWORD n = 0;
  const bool ok = WriteFile(ToNative(h), bytes, count, &n, nullptr) != FALSE;
  *written = n;
  return ok;
}

bool Read(Handle h, std::uint8_t* bytes, std::uint32_t count,
          std::uint32_t* got) {
  DWORD n = 0;
  const bool ok = ReadFile(ToNative(h), bytes, count, &n, nullptr) != FALSE;
  *got = n;
  return ok;
}

bool Purge(Handle h, std::uint32_t flags) {
  return PurgeComm(ToNative(h), flags) != FALSE;
}

bool ClearError(Handle h, std::uint32_t* errors, QueueCounts* counts) {
  DWORD e = 0;
  COMSTAT status{};
  const bool ok = ClearCommError(ToNative(h), &e, &status) != FALSE;
  // A failed call leaves e and status as they were: zero.
  *errors = e;
  if (counts != nullptr) {
    counts->inQueue = status.cbInQue;
    counts->outQueue = status.cbOutQue;
  }
  return ok;
}

CloseResult Close(Handle h) {
  const HANDLE native = ToNative(h);
  // A serial port is a character device that answers serial requests; one
  // whose adapter was removed still is, and fails them with another error.
  if (GetFileType(native) != FILE_TYPE_CHAR) return CloseResult::NotAPort;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(native, &dcb) == FALSE) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_NOT_SUPPORTED) {
      return CloseResult::NotAPort;  // a console, NUL, a printer port
    }
  }
  CloseHandle(native);  // closed even when it reports a failure
  return CloseResult::Closed;
}

}  // namespace tavix::sys
