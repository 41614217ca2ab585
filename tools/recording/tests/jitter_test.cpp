#include "recording/jitter.h"

#include <gtest/gtest.h>

namespace tavix::recording {
namespace {

TEST(Jitter, MedianP99AndWorstOfTheDeviations) {
  Jitter j(0.010);
  // 1000 intervals: 980 at 10.1 ms, 15 at 12 ms, 4 at 9 ms, 1 at 60 ms.
  for (int i = 0; i < 980; ++i) j.Add(0.0101);
  for (int i = 0; i < 15; ++i) j.Add(0.012);
  for (int i = 0; i < 4; ++i) j.Add(0.009);
  j.Add(0.060);
  const JitterSummary s = j.Summary();
  EXPECT_EQ(s.intervals, 1000u);
  // A quantile is the top of its bucket: at most one bucket too high.
  EXPECT_NEAR(s.median, 0.0001, 1.001 * Jitter::BucketWidth(0.0001));
  EXPECT_NEAR(s.p99, 0.002, 1.001 * Jitter::BucketWidth(0.002));
  EXPECT_DOUBLE_EQ(s.worst, 0.050);
  EXPECT_NE(Describe(s).find("worst 0.050000 s (1000 intervals against "
                             "0.010000 s)"),
            std::string::npos)
      << Describe(s);
}

TEST(Jitter, EmptyAndBeyondTheHistogram) {
  EXPECT_EQ(Jitter(1).Summary().intervals, 0u);
  EXPECT_EQ(Jitter(1).Summary().worst, 0);
  Jitter j(0);  // as fast as possible: the deviation is the interval
  j.Add(30.0);
  j.Add(30.0);
  EXPECT_DOUBLE_EQ(j.Summary().median, 30.0);
  EXPECT_DOUBLE_EQ(j.Summary().p99, 30.0);
  j.Add(NAN);  // not an interval
  EXPECT_EQ(j.Summary().intervals, 2u);
}

}  // namespace
}  // namespace tavix::recording
