// The history on its own: reading by sequence number with gaps counted,
// waiting readers woken, and downsampling that keeps every peak.
#include "service/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tavix::service {
namespace {

using namespace std::chrono_literals;

// Leaves seq unset, since the history numbers the samples as they are added.
Sample At(double time, std::vector<std::int32_t> analog,
          std::int32_t digital = kNotSampled) {
  Sample s;
  s.time = time;
  s.analog = std::move(analog);
  s.digital = digital;
  return s;
}

TEST(HistoryTest, ReadsBySequenceAndCountsWhatWasDropped) {
  HistoryLimits limits;
  limits.recentSamples = 8;
  History h(limits);
  h.Reset(2);
  // Sample i carries i in its time, its analog values and its digital value, so the checks below
  // can work out the whole sample from its number.
  for (int i = 0; i < 20; ++i) h.Add(At(i * 0.01, {i, 100 + i}, i % 2));
  EXPECT_EQ(h.next(), 20u);

  struct Case {
    std::uint64_t from;
    std::size_t max;
    std::uint64_t missed, first, count, next;
  };
  // Of samples 0 to 19 the last eight, 12 to 19, are kept, so a read from 0 misses 12. From 15
  // with a limit of 3 come 15, 16 and 17, and next is 18. A start beyond the end, 25, is brought
  // back to 20 with nothing counted as missed.
  for (const Case& c :
       {Case{0, 100, 12, 12, 8, 20}, Case{15, 3, 0, 15, 3, 18},
        Case{20, 100, 0, 0, 0, 20}, Case{25, 100, 0, 0, 0, 20}}) {
    SCOPED_TRACE(c.from);
    const Block b = h.ReadFrom(c.from, c.max, 0ms);
    EXPECT_EQ(b.missed, c.missed);
    ASSERT_EQ(b.samples.size(), c.count);
    EXPECT_EQ(b.next, c.next);
    for (std::size_t k = 0; k < b.samples.size(); ++k) {
      const Sample& s = b.samples[k];
      const auto i = static_cast<std::int32_t>(c.first + k);
      EXPECT_EQ(s.seq, c.first + k);
      EXPECT_DOUBLE_EQ(s.time, i * 0.01);
      EXPECT_THAT(s.analog, ::testing::ElementsAre(i, 100 + i));
      EXPECT_EQ(s.digital, i % 2);
    }
  }
}

TEST(HistoryTest, ResetStartsANewLayoutAndSequenceNumbersGoOn) {
  History h;
  h.Reset(1);
  h.Add(At(0, {7}));
  const std::uint64_t epoch = h.epoch();
  // The number of channels changes here, so the old sample is dropped and the epoch tells readers
  // that the layout is new.
  h.Reset(3);
  EXPECT_NE(h.epoch(), epoch);
  h.Add(At(1, {1, 2, 3}, 0x55));
  const Block b = h.ReadFrom(0, 10, 0ms);
  EXPECT_EQ(b.epoch, h.epoch());
  EXPECT_EQ(b.missed, 1u);  // the sample of the old layout
  ASSERT_EQ(b.samples.size(), 1u);
  // Numbering does not restart: the dropped sample was 0, so this one is 1.
  EXPECT_EQ(b.samples[0].seq, 1u);
  EXPECT_THAT(b.samples[0].analog, ::testing::ElementsAre(1, 2, 3));
}

TEST(HistoryTest, AWaitingReaderWakesForASampleAndOnClose) {
  History h;
  h.Reset(1);
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    h.Add(At(0, {5}));
  });
  const Block b = h.ReadFrom(0, 10, 30s);
  writer.join();
  ASSERT_EQ(b.samples.size(), 1u);
  EXPECT_EQ(b.samples[0].analog[0], 5);

  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    h.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  // Sample 1 does not exist yet, so only Close can end this wait early. The bound of 20 s below
  // proves that the 30 s were not waited out.
  const Block none = h.ReadFrom(1, 10, 30s);
  closer.join();
  EXPECT_TRUE(none.samples.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// A spike of one sample and a failed reading in a steady signal: the spike
// shows as its bucket's max, the failure counts in no span.
void ExpectPeaksKept(const std::vector<Bucket>& buckets, std::size_t samples,
                     std::size_t spikeBucket) {
  ASSERT_EQ(buckets.size(), 10u);
  std::size_t total = 0;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    SCOPED_TRACE(b);
    const Bucket& k = buckets[b];
    total += k.samples;
    EXPECT_DOUBLE_EQ(k.start, static_cast<double>(b) * 10);
    EXPECT_DOUBLE_EQ(k.end, static_cast<double>(b + 1) * 10);
    ASSERT_EQ(k.analog.size(), 1u);
    // The low reading of 10 must survive as a minimum just as the spike does as a maximum.
    EXPECT_EQ(k.analog[0].min, b == 3 ? 10 : 1000);
    EXPECT_EQ(k.analog[0].max, b == spikeBucket ? 60000 : 1000);
    // The failed reading in bucket 5 is one of the bucket's samples but not of the channel's
    // count.
    EXPECT_EQ(k.analog[0].count, k.samples - (b == 5 ? 1 : 0));
    EXPECT_EQ(k.digital.max, 3);
  }
  // Holds only if each sample lands in one bucket, neither lost nor counted twice at an edge.
  EXPECT_EQ(total, samples);
}

// Samples are 0.1 s apart and buckets 10 s wide, so sample 250 is at 25 s, in the bucket from 20
// to 30.
std::vector<std::int32_t> Signal(int i) {
  if (i == 250) return {60000};  // bucket 2
  if (i == 350) return {10};     // bucket 3
  if (i == 550) return {-1};     // bucket 5: a failed reading
  return {1000};
}

TEST(HistoryTest, DownsamplesRecentSamplesKeepingPeaks) {
  History h;
  h.Reset(1);
  for (int i = 0; i < 1000; ++i) h.Add(At(i * 0.1, Signal(i), i % 4));
  ExpectPeaksKept(h.Downsample(0, 100, 10), 1000, 2);
}

// Only the last 16 samples, from 98.4 s on, are still held singly; the peaks at 25 s and 35 s can
// come only from the coarse buckets. Twenty of those, 0.5 s each, fill one 10 s bucket exactly.
TEST(HistoryTest, DownsamplesFromCoarseBucketsOnceRecentOnesAreDropped) {
  HistoryLimits limits;
  limits.recentSamples = 16;
  limits.coarseSeconds = 0.5;
  History h(limits);
  h.Reset(1);
  for (int i = 0; i < 1000; ++i) h.Add(At(i * 0.1, Signal(i), i % 4));
  ExpectPeaksKept(h.Downsample(0, 100, 10), 1000, 2);
  // A window the recent samples still cover comes from them: one bucket per
  // sample.
  const std::vector<Bucket> recent =
      h.Downsample(99.0 - 1e-9, 100.0 - 1e-9, 10);
  // Samples 990 to 999 fall one to each 0.1 s bucket. The window starts 1e-9 early so that
  // rounding at the edges cannot push a sample into its neighbour.
  for (const Bucket& b : recent) EXPECT_EQ(b.samples, 1u);
  // A window of no width gives no buckets.
  EXPECT_TRUE(h.Downsample(5, 5, 10).empty());
}

}  // namespace
}  // namespace tavix::service
