// Times as the logger's files write them: UTC in ISO 8601 with
// microseconds, and the stamp in a file name (no colons, which Windows
// forbids in names).
#pragma once

#include <chrono>
#include <string>

namespace tavix::logger {

// "2026-12-25T14:00:00.123456Z"
std::string IsoUtc(std::chrono::system_clock::time_point t);
// "2026-12-25T14-00-00Z" (whole seconds, rounded down)
std::string FileStamp(std::chrono::system_clock::time_point t);

}  // namespace tavix::logger
