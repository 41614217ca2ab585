/*
 * Checks how the text of --rotate becomes a clock period or a byte limit, and how a period gives
 * the next moment to split at. The field that does not belong to the kind stays 0.
 */
#include "recording/rotation.h"

#include <gtest/gtest.h>

#include "host/time_text.h"
#include "recording/tests/support.h"

namespace tavix::recording {
namespace {

using test::At;

TEST(Rotation, ParsesPeriodsAndSizes) {
  struct Case {
    const char* text;
    Rotation::Kind kind;
    long long seconds;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"1h", Rotation::Kind::kClock, 3600, 0},
      {"15min", Rotation::Kind::kClock, 900, 0},
      {"1min", Rotation::Kind::kClock, 60, 0},
      {"30s", Rotation::Kind::kClock, 30, 0},
      {"24h", Rotation::Kind::kClock, 86400, 0},
      {"100MB", Rotation::Kind::kSize, 0, 100000000},
      {"2KB", Rotation::Kind::kSize, 0, 2000},
      {"1MiB", Rotation::Kind::kSize, 0, 1048576},
      {"3KiB", Rotation::Kind::kSize, 0, 3072},
      {"1GB", Rotation::Kind::kSize, 0, 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Rotation r = ParseRotation(c.text);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.period.count(), c.seconds);
    EXPECT_EQ(r.bytes, c.bytes);
  }
}

TEST(Rotation, RefusesWhatIsNoPeriodOrSize) {
  // Near misses of the accepted forms: 7 minutes do not divide a day evenly, 25h is longer than a
  // day, and the last one, about 10^20 bytes, does not fit in 64 bits.
  for (const char* text : {"", "h", "0h", "7min", "25h", "1.5h", "10kb", "100",
                           "999B", "-1h", "1 h", "99999999999999MB"}) {
    SCOPED_TRACE(text);
    try {
      ParseRotation(text);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      // The message must quote the text as it was given, the empty one included.
      EXPECT_NE(std::string(e.what()).find("--rotate: '" + std::string(text)),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(Rotation, BoundariesFollowTheUtcClock) {
  // At(0) is 13:59:58 UTC.
  EXPECT_EQ(host::IsoUtc(NextBoundary(At(0), std::chrono::hours(1))),
            "2026-12-25T14:00:00.000000Z");
  EXPECT_EQ(host::IsoUtc(NextBoundary(At(2), std::chrono::hours(1))),
            "2026-12-25T15:00:00.000000Z");  // strictly later
  // One microsecond before 14:00:00, the boundary is still that hour.
  EXPECT_EQ(host::IsoUtc(NextBoundary(At(1.999999), std::chrono::minutes(15))),
            "2026-12-25T14:00:00.000000Z");
  // At(61.5) is 14:00:59.5, half a second before the minute.
  EXPECT_EQ(host::IsoUtc(NextBoundary(At(61.5), std::chrono::minutes(1))),
            "2026-12-25T14:01:00.000000Z");
}

}  // namespace
}  // namespace tavix::recording
