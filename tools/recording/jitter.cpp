/*
 * Summarises how far measured intervals stray from a target, in memory that does not grow with
 * their number. Add counts each absolute deviation in a histogram with finer buckets for small
 * deviations, and Summary reads the median and the 99th percentile back from the counts. The free
 * functions render a summary as JSON or as a line of text.
 */
#include "recording/jitter.h"

#include <cmath>
#include <cstdio>

namespace tavix::recording {
namespace {

// The histogram's tiers: [from, to) seconds in buckets of `width`.
struct Tier {
  double to, width;
};
// Each tier starts where the previous one ends, so they must ascend. They give 1000, 900 and 9990
// buckets, 11891 with the overflow bucket.
constexpr Tier kTiers[] = {{1e-3, 1e-6}, {1e-2, 1e-5}, {10.0, 1e-3}};

std::size_t TierBuckets(const Tier& t, double from) {
  // Rounded, because a quotient such as 0.009 / 0.00001 may come out just under 900 and truncation
  // would lose a bucket.
  return static_cast<std::size_t>(std::llround((t.to - from) / t.width));
}

std::size_t TotalBuckets() {
  std::size_t n = 0;
  double from = 0;
  for (const Tier& t : kTiers) {
    n += TierBuckets(t, from);
    from = t.to;
  }
  return n + 1;  // the overflow bucket
}

}  // namespace

nlohmann::json ToJson(const JitterSummary& s) {
  return {{"intervals", s.intervals},
          {"target_s", s.target},
          {"median_s", s.median},
          {"p99_s", s.p99},
          {"worst_s", s.worst}};
}

std::string Describe(const JitterSummary& s) {
  char text[160];
  std::snprintf(text, sizeof text,
                "jitter: median %.6f s, p99 %.6f s, worst %.6f s (%llu "
                "intervals against %.6f s)",
                s.median, s.p99, s.worst,
                static_cast<unsigned long long>(s.intervals), s.target);
  return text;
}

Jitter::Jitter(double targetSeconds)
    : target_(targetSeconds), counts_(TotalBuckets(), 0) {}

double Jitter::BucketWidth(double deviation) {
  for (const Tier& t : kTiers) {
    if (deviation < t.to) return t.width;
  }
  return INFINITY;
}

// 0.002504 s skips the 1000 buckets of the first tier and lands 150 into the second, bucket 1150.
// Deviations of 10 s or more get the last index.
std::size_t Jitter::Bucket(double deviation) {
  std::size_t base = 0;
  double from = 0;
  for (const Tier& t : kTiers) {
    if (deviation < t.to) {
      return base + static_cast<std::size_t>((deviation - from) / t.width);
    }
    base += TierBuckets(t, from);
    from = t.to;
  }
  return base;
}

double Jitter::BucketTop(std::size_t bucket) {
  double from = 0;
  for (const Tier& t : kTiers) {
    const std::size_t n = TierBuckets(t, from);
    if (bucket < n) return from + static_cast<double>(bucket + 1) * t.width;
    bucket -= n;
    from = t.to;
  }
  return INFINITY;
}

void Jitter::Add(double intervalSeconds) {
  const double d = std::fabs(intervalSeconds - target_);
  // NaN and infinity are dropped before counting, as they have no valid bucket.
  if (!std::isfinite(d)) return;
  ++counts_[Bucket(d)];
  ++total_;
  if (d > worst_) worst_ = d;
}

// The top of the bucket holding the q-quantile, never above the worst seen.
double Jitter::Quantile(double q) const {
  // The rank is rounded up: for 150 intervals, q = 0.99 gives 148.5 and so the 149th smallest.
  const auto rank =
      static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(total_)));
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < counts_.size(); ++b) {
    seen += counts_[b];
    // Requiring `seen > 0` keeps a rank of 0 from matching an empty first bucket. The overflow
    // bucket's infinite top is replaced by the worst deviation.
    if (seen >= rank && seen > 0) return std::fmin(BucketTop(b), worst_);
  }
  return worst_;
}

JitterSummary Jitter::Summary() const {
  JitterSummary s;
  s.intervals = total_;
  s.target = target_;
  if (total_ == 0) return s;
  s.median = Quantile(0.5);
  s.p99 = Quantile(0.99);
  s.worst = worst_;
  return s;
}

}  // namespace tavix::recording
