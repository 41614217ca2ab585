// Faults the simulated device can show on demand, for tests and for users
// who want to see how their application copes. A fault applies to every
// frame, or only to frames of one command code, and for ever or only for
// the next N frames it matches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/wire.h"
#include "timing.h"

namespace tavix::sim {

// The defaults of the faults that take a value.
constexpr int kShortReplyCut = 1;
inline const Bytes kTrailingBytes{0xA5, 0x5A, 0xFF};
// Comfortably after the host's read of the reply has given up.
constexpr int kLateReplyMs = static_cast<int>(
    (kSilentReplyTime + std::chrono::milliseconds(200)).count());

enum class FaultKind {
  Refuse,       // answer with the refusal marker; the command is not run
  BadChecksum,  // the reply's checksum is off by one
  ShortReply,   // the reply loses its last `cut` bytes
  NoReply,      // the command is run, nothing is sent
  Delay,        // the reply is sent `ms` after the frame arrived
  Trailing,     // the reply is followed by `bytes`
  LateReply,    // like Delay, but meant to come after the host gave up
  HangUp,       // the device side closes; the command is not run
  Garbage,      // `bytes` are sent instead of the reply
  Custom,       // `transform` turns the reply into what is sent
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  std::optional<std::uint8_t> command;  // only frames with this code
  int times = -1;                       // frames it applies to; -1: no end
  int ms = 0;                           // Delay, LateReply
  int cut = 1;                          // ShortReply
  Bytes bytes;                          // Trailing, Garbage
  std::function<Bytes(const CommandFrame& frame, const Bytes& reply)>
      transform;  // Custom

  static Fault Refuse() { return Of(FaultKind::Refuse); }
  static Fault BadChecksum() { return Of(FaultKind::BadChecksum); }
  static Fault ShortReply(int cut = kShortReplyCut) {
    Fault f = Of(FaultKind::ShortReply);
    f.cut = cut;
    return f;
  }
  static Fault NoReply() { return Of(FaultKind::NoReply); }
  static Fault Delay(int ms) {
    Fault f = Of(FaultKind::Delay);
    f.ms = ms;
    return f;
  }
  // Beyond the 6 bytes a host reads, the extra bytes wait in its queue.
  static Fault Trailing(Bytes extra = kTrailingBytes) {
    Fault f = Of(FaultKind::Trailing);
    f.bytes = std::move(extra);
    return f;
  }
  static Fault LateReply(int ms = kLateReplyMs) {
    Fault f = Of(FaultKind::LateReply);
    f.ms = ms;
    return f;
  }
  static Fault HangUp() { return Of(FaultKind::HangUp); }
  static Fault Garbage(Bytes sent) {
    Fault f = Of(FaultKind::Garbage);
    f.bytes = std::move(sent);
    return f;
  }
  static Fault Custom(
      std::function<Bytes(const CommandFrame&, const Bytes&)> transform) {
    Fault f = Of(FaultKind::Custom);
    f.transform = std::move(transform);
    return f;
  }

  Fault& Only(std::uint8_t code) {
    command = code;
    return *this;
  }
  Fault& Times(int n) {
    times = n;
    return *this;
  }

 private:
  static Fault Of(FaultKind k) {
    Fault f;
    f.kind = k;
    return f;
  }
};

// The fault's name, as --fault writes it (fault_table.cpp).
const char* FaultName(FaultKind kind);

// What the device does about one frame once its fault (if any) is known.
struct Response {
  Bytes bytes;      // sent, possibly nothing
  int afterMs = 0;  // after the frame arrived
  bool hangUp = false;
};

// Whether the fault keeps the command from being carried out.
bool SkipsCommand(const Fault* fault);

// Shapes the reply that the command gave (empty when it was skipped).
Response Shape(const Fault* fault, const CommandFrame& frame, Bytes reply);

}  // namespace tavix::sim
