// Times as the tools write them: UTC in ISO 8601 with microseconds, seconds
// of the monotonic clock, and the stamp in a file name (no colons, which
// Windows forbids in names). `tavix log`'s files and `tavix watch` show the
// same two time columns.
#pragma once

#include <chrono>
#include <string>

namespace tavix::host {

// A column's name and its unit, as a log's header and watch name them.
struct NamedColumn {
  const char* name;
  const char* unit;
};
inline constexpr NamedColumn kUtcColumn{"utc_time", "ISO 8601"};
inline constexpr NamedColumn kMonotonicColumn{"monotonic", "s"};

// "2026-12-25T14:00:00.123456Z"
std::string IsoUtc(std::chrono::system_clock::time_point t);
// "12.345678": seconds with microseconds
std::string SecondsText(double seconds);
// "2026-12-25T14-00-00Z" (whole seconds, rounded down)
std::string FileStamp(std::chrono::system_clock::time_point t);

}  // namespace tavix::host
