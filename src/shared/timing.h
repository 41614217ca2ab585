// How long one command exchange can take, from the port's timeouts and the
// frame sizes. The tools and tests name these times rather than restating
// them: src/shared/ is what they may read of the library's internals
// (header-only, no platform code), through tavix_times.
#pragma once

#include "frame.h"
#include "timeouts.h"

namespace tavix {

// ComWrite gives up with TAVIX_ERR_LINK after this many write calls in a
// row that succeed without writing a byte (flow control holding the line):
// for a command frame that is kHeldFrameTime.
constexpr int kMaxStalledWrites = 3;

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
