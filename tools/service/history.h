// The samples a device service has taken, kept for its readers: the recent
// ones as they are (read by sequence number, for live streams and records)
// and all of them as min/max per coarse bucket (for long windows), so that a
// chart of an hour costs no more to send than one of ten seconds and a short
// peak is never averaged away.
//
// One writer (the device's worker) and any number of readers, each on its
// own thread. The writer never waits for a reader: a reader that falls
// behind further than the recent samples reach is told how many it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavix::service {

// The digital inputs of a sample whose schedule does not read them.
constexpr std::int32_t kNotSampled = -3;

// One sweep of the schedule.
struct Sample {
  std::uint64_t seq = 0;  // counts every sample since the service started
  double time = 0;        // seconds since the service started, at the sweep's
                          // start
  // Per scheduled analog channel, in the schedule's order: the input code
  // (0..65535), or the library's -1 (no valid reply) / -2 (refused).
  std::vector<std::int32_t> analog;
  std::int32_t digital = kNotSampled;  // 0..65535, -1, -2 or kNotSampled
};

// The valid readings of one channel within a bucket.
struct Span {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t last = 0;
  std::uint32_t count = 0;  // 0: no valid reading; min/max/last mean nothing
};

// Samples whose time lies in [start, end).
struct Bucket {
  double start = 0;
  double end = 0;
  std::uint32_t samples = 0;
  std::vector<Span> analog;  // per scheduled channel
  Span digital;              // min/max are of the input word as a number
};

// What a reader gets: the samples from sequence number `from` on.
struct Block {
  std::uint64_t epoch = 0;   // changes whenever the samples' layout changes
  std::uint64_t missed = 0;  // samples from `from` on that are no longer kept
  std::vector<Sample> samples;
  std::uint64_t next = 0;  // where the following read continues
};

struct HistoryLimits {
  std::size_t recentSamples = std::size_t{1} << 18;
  double coarseSeconds = 0.1;         // width of a coarse bucket
  std::size_t coarseBuckets = 36000;  // an hour of them, at 0.1 s
};

class History {
 public:
  explicit History(HistoryLimits limits = {});

  // Starts a new layout of `analogChannels` values per sample: what is kept
  // is dropped, sequence numbers go on, the epoch changes.
  void Reset(std::size_t analogChannels);
  // Adds a sample (its seq is assigned here; its analog values must number
  // as the layout says). Wakes waiting readers.
  void Add(const Sample& sample);
  // Wakes every waiting reader for good: reads no longer wait.
  void Close();

  // The samples from `from` on, at most `max` of them. With none there yet,
  // waits up to `wait` for one.
  Block ReadFrom(std::uint64_t from, std::size_t max,
                 std::chrono::milliseconds wait) const;
  // The sequence number the next sample gets.
  std::uint64_t next() const;
  std::uint64_t epoch() const;
  // The analog values per sample of the current layout.
  std::size_t width() const;

  // The samples of [from, to) in `count` equal buckets, from the recent
  // samples when they reach back to `from`, else from the coarse buckets
  // (each coarse bucket then counts in the bucket where it starts). Empty
  // buckets have samples == 0.
  std::vector<Bucket> Downsample(double from, double to,
                                 std::size_t count) const;

 private:
  struct Coarse {
    std::int64_t index = 0;  // floor(time / coarseSeconds)
    std::uint32_t samples = 0;
  };
  // The recent ring, by position i (0 = oldest kept).
  std::size_t RecentSlot(std::size_t i) const;
  std::size_t FirstRecentAtOrAfter(double time) const;
  void AddCoarse(const Sample& sample);
  static void Fold(Span& span, std::int32_t value);
  static void Merge(Span& into, const Span& from);

  const HistoryLimits limits_;
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  bool closed_ = false;
  std::uint64_t epoch_ = 0;
  std::size_t width_ = 0;  // analog values per sample
  std::uint64_t next_ = 0;
  std::uint64_t sinceReset_ = 0;  // samples added since the last Reset

  // Recent samples: a ring of `recentSamples` slots.
  std::vector<double> times_;
  std::vector<std::int32_t> values_;  // width_ + 1 per slot, digital last
  std::size_t recentHead_ = 0;        // slot of the oldest kept sample
  std::size_t recentCount_ = 0;

  // Coarse buckets: a ring of `coarseBuckets` slots, oldest at coarseHead_.
  std::vector<Coarse> coarse_;
  std::vector<Span> coarseSpans_;  // width_ + 1 per slot, digital last
  std::size_t coarseHead_ = 0;
  std::size_t coarseCount_ = 0;
};

}  // namespace tavix::service
