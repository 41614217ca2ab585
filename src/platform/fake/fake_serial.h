// A scripted stand-in for the platform's serial calls, for unit tests of the
// link, protocol and device code. It records every call with its arguments
// and plays back the results the test scripted. One instance per test,
// reached through fake::Serial(); tests run it from one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_list.h"
#include "platform/serial.h"

namespace tavix::fake {

enum class Op {
  DevicePath,
  Open,
  OpenPath,
  TakeExclusiveMode,
  SetupQueues,
  ApplyPortTimeouts,
  GetLine,
  SetLine,
  Write,
  Read,
  Purge,
  ClearError,
  EnterLowLatency,
  LeaveLowLatency,
  Close
};

struct Call {
  Op op;
  sys::Handle handle = sys::kInvalidHandle;
  std::string name;                 // DevicePath, Open, OpenPath
  std::vector<std::uint32_t> args;  // the numeric arguments, in order
  std::vector<std::uint8_t> bytes;  // Write: the bytes handed over
  sys::LineSettings line{};         // SetLine
};

struct WriteStep {
  bool ok = true;
  std::int64_t written = -1;  // -1: all bytes handed over
};

struct ReadStep {
  bool ok = true;
  std::vector<std::uint8_t> bytes;  // delivered, cut to the count asked for
};

// DevicePath gives this folder followed by the port's name.
constexpr const char* kDeviceFolder = "/fake/";
constexpr std::uint32_t kNativeMarker = 0x5EC0DE;
// Read fills the part of the buffer it did not deliver with this.
constexpr std::uint8_t kStaleByte = 0xFF;

struct Script {
  sys::Handle handle = 7;     // what Open returns when it succeeds
  bool noDevicePath = false;  // DevicePath finds none
  bool openFails = false;
  bool getLineFails = false;
  bool setLineFails = false;
  bool purgeFails = false;  // as on anything that is no serial port
  bool notAPort = false;    // Close finds no serial port and closes nothing
  sys::ExclusiveMode exclusive{};  // what TakeExclusiveMode reports
  bool noLowLatency = false;       // the driver has no low-latency mode
  std::uint32_t lineErrors = 0;    // what ClearError reports
  sys::QueueCounts queues{0, 0};   // and the queue counts
  std::deque<WriteStep> writes;    // consumed one per Write call; then all ok
  std::deque<ReadStep> reads;      // consumed one per Read call; then silence
  std::vector<sys::PortEntry> ports;  // what ListPorts finds
  std::vector<std::string> devices;   // the paths DeviceExists finds
  // Links for SameDevice: (link, device); any other path is only itself.
  std::vector<std::pair<std::string, std::string>> links;
};

struct FakeSerial {
  Script script;
  std::vector<Call> calls;

  void Reset() { *this = FakeSerial{}; }
  std::vector<Call> CallsOf(Op op) const;
  std::vector<Op> Ops() const;
  // Script a reply frame for the next read.
  void Reply(std::vector<std::uint8_t> bytes) {
    script.reads.push_back({true, std::move(bytes)});
  }
};

FakeSerial& Serial();

}  // namespace tavix::fake
