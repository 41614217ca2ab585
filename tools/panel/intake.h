// Whether the bytes a client has sent so far make a whole request the
// panel takes: read and checked before any thread is given to it, so that a
// slow or endless sender costs a buffer of bounded size and no thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::panel {

// The live stream's route; requests for it are served on stream threads.
inline constexpr const char* kStreamRoute = R"(/api/devices/(\d+)/stream)";
// The stream of several devices at once, also on stream threads.
inline constexpr const char* kDevicesStreamRoute = "/api/stream";
// A recorded file's download: long like a stream, served on a stream thread
// with a deadline per write.
inline constexpr const char* kDownloadRoute =
    R"(/api/recordings/(\d+)/files/(\d+))";

struct Intake {
  enum class State { kIncomplete, kWhole, kRefused };
  State state = State::kIncomplete;
  std::size_t size = 0;  // kWhole: the request's bytes, head and body
  bool stream = false;   // kWhole: may be a live stream (see CheckRequest)
  int status = 0;        // kRefused: the HTTP status to answer
  std::string reason;    // kRefused: why, in words
};

// The request at the start of `bytes`, checked against bounds.h: request
// line, header lines and their count, a body only with Content-Length (no
// transfer or content coding) and no longer than the bound. `stream` is set
// for the stream's route and for any percent-encoded path (which may spell
// it), so that no stream runs on a request thread.
Intake CheckRequest(std::string_view bytes);

}  // namespace tavix::panel
