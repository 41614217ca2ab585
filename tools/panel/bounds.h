// What one client may send the panel and hold of it. docs/panel.md
// ("Limits") lists them; GET /api/limits reports them under "panel".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavix::panel::bounds {

// The request line (method, target, version): 414 beyond.
constexpr std::size_t kRequestLine = 8192;
// One header line, and how many there may be: 431 beyond.
constexpr std::size_t kHeaderLine = 8192;
constexpr std::size_t kHeaderCount = 64;
// The request line and every header line together: 431 beyond.
constexpr std::size_t kHead = 32768;
// A request body (only JSON commands and schedules have one): 413 beyond.
constexpr std::size_t kBody = 65536;
// From the connection's start to the last byte of its request, head and
// body: 408 after it. No worker thread is taken before the request is whole.
constexpr std::chrono::seconds kRequestTime{10};
// A reply to be sent whole, and each event of a stream: the connection is
// dropped after it.
constexpr std::chrono::seconds kReplyTime{10};
constexpr std::chrono::seconds kEventTime{5};
// Connections still sending their request; the oldest is dropped for a new
// one beyond it.
constexpr std::size_t kReading = 128;
// Threads that run requests, and requests read whole waiting for one: 503
// beyond.
constexpr std::size_t kWorkers = 8;
constexpr std::size_t kWaiting = 64;
// Live streams open at once, each on a thread of its own: 503 beyond.
constexpr std::size_t kStreams = 16;
// Samples in one stream event: a reader far behind catches up in pages.
constexpr std::size_t kSamplesPerEvent = 4096;
// Values in one stream event (per sample its time, its analog codes, its
// digital inputs and its readings in their units): a schedule of many
// channels has fewer samples per page, so that no catch-up read holds more
// than about a megabyte, whatever the layout.
constexpr std::size_t kEventValues = 32768;
// The bytes of the events a device keeps for sharing, together: the oldest
// go beyond it.
constexpr std::size_t kKeptEventBytes = 8 * 1024 * 1024;
// Changes of the device model in one reply to /changes; the rest follow.
constexpr std::size_t kChangesPerReply = 256;

// Recordings on the server (recordings.h): at most one per device and this
// many at once (503 beyond); each is stopped once it has run this long,
// once its files hold this many bytes together or once it has started this
// many files (checked five times a second). The finished ones kept for
// download (by id); the oldest is forgotten beyond it, its files stay.
constexpr std::size_t kRecordings = 4;
constexpr std::chrono::hours kRecordingTime{24};
constexpr std::uint64_t kRecordingBytes = 1'000'000'000;
constexpr std::size_t kRecordingFiles = 1000;
constexpr std::size_t kRecordingsKept = 64;

}  // namespace tavix::panel::bounds
