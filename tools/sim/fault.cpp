/*
 * Turns a fault into what the device does about one frame: SkipsCommand tells whether the command
 * is run at all, and Shape builds the response from the reply it gave.
 */
#include "sim/fault.h"

#include <algorithm>

namespace tavix::sim {

bool SkipsCommand(const Fault* fault) {
  return fault != nullptr &&
         (fault->kind == FaultKind::Refuse || fault->kind == FaultKind::HangUp);
}

Response Shape(const Fault* fault, const CommandFrame& frame, Bytes reply) {
  Response r;
  if (fault == nullptr) {
    r.bytes = std::move(reply);
    return r;
  }
  switch (fault->kind) {
    case FaultKind::Refuse:
      r.bytes = Refusal();
      break;
    case FaultKind::BadChecksum:
      r.bytes = std::move(reply);
      // The byte is unsigned, so a checksum of 0xFF wraps to 0x00 and is still wrong.
      if (!r.bytes.empty()) ++r.bytes.back();
      break;
    case FaultKind::ShortReply: {
      r.bytes = std::move(reply);
      // Clamped at both ends: a negative cut counts as 0 and one beyond the reply empties it. A
      // reply of 6 bytes with a cut of 2 keeps 4.
      const auto keep = r.bytes.size() -
                        std::min<std::size_t>(
                            r.bytes.size(),
                            static_cast<std::size_t>(std::max(fault->cut, 0)));
      r.bytes.resize(keep);
      break;
    }
    case FaultKind::NoReply:
      break;
    case FaultKind::Delay:
    case FaultKind::LateReply:
      r.bytes = std::move(reply);
      r.afterMs = fault->ms;
      break;
    case FaultKind::Trailing:
      r.bytes = std::move(reply);
      r.bytes.insert(r.bytes.end(), fault->bytes.begin(), fault->bytes.end());
      break;
    case FaultKind::HangUp:
      r.hangUp = true;
      break;
    case FaultKind::Garbage:
      r.bytes = fault->bytes;
      break;
    case FaultKind::Custom:
      if (fault->transform) r.bytes = fault->transform(frame, reply);
      break;
  }
  return r;
}

}  // namespace tavix::sim
