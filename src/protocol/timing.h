// How long one command exchange can take, from the port's timeouts and the
// frame sizes. The tools and tests name these times rather than restating
// them.
#pragma once

#include "link/serial_port.h"
#include "platform/timeouts.h"
#include "protocol/frame.h"

namespace tavix {

// The read of a reply frame where nothing answers: 1.6 s.
constexpr sys::Milliseconds kSilentReplyTime = sys::ReadLimit(kReplyFrameSize);
// The silence after a reply byte that ends the read: 1 s.
constexpr sys::Milliseconds kReplyIntervalTime = sys::kReadInterval;
// The longest one write call of a command frame lasts: 1.8 s.
constexpr sys::Milliseconds kFrameWriteTime =
    sys::WriteLimit(kCommandFrameSize);
// A command frame that flow control holds for good fails after this: the
// stalled write calls ComWrite allows, about 5.4 s.
constexpr sys::Milliseconds kHeldFrameTime =
    kMaxStalledWrites * kFrameWriteTime;

}  // namespace tavix
