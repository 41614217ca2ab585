/*
 * Each sample goes into two rings under one mutex: raw into the recent ring, and folded into the
 * min/max of the coarse bucket its time falls in. Readers copy results out under the same mutex,
 * by sequence number from the recent ring, or as chart buckets from whichever ring covers the
 * window. Both rings rely on sample times that never decrease: the search bisects them, and only
 * the newest coarse bucket is compared with a new sample.
 */
#include "service/history.h"

#include <algorithm>
#include <cmath>

namespace tavix::service {

// Each ring gets at least one slot even when its limit is 0, because slots are found modulo the
// ring's size.
History::History(HistoryLimits limits)
    : limits_(limits),
      times_(std::max<std::size_t>(limits.recentSamples, 1)),
      coarse_(std::max<std::size_t>(limits.coarseBuckets, 1)) {
  Reset(0);
}

// next_ stays as it is while the count drops to 0, so a reader still at an older position finds
// the dropped samples counted as missed. times_ and coarse_ need no clearing: with zero counts, no
// old slot is reachable.
void History::Reset(std::size_t analogChannels) {
  std::lock_guard<std::mutex> lock(mu_);
  ++epoch_;
  width_ = analogChannels;
  values_.assign(times_.size() * (width_ + 1), 0);
  coarseSpans_.assign(coarse_.size() * (width_ + 1), Span{});
  recentHead_ = recentCount_ = 0;
  sinceReset_ = 0;
  coarseHead_ = coarseCount_ = 0;
  added_.notify_all();
}

void History::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  added_.notify_all();
}

std::size_t History::RecentSlot(std::size_t i) const {
  return (recentHead_ + i) % times_.size();
}

void History::Add(const Sample& sample) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t slot = 0;
    if (recentCount_ < times_.size()) {
      slot = RecentSlot(recentCount_++);
    } else {
      // When full, the oldest sample's slot is reused and the head moves on, so position 0 is
      // again the oldest kept.
      slot = recentHead_;
      recentHead_ = (recentHead_ + 1) % times_.size();
    }
    times_[slot] = sample.time;
    std::int32_t* v = &values_[slot * (width_ + 1)];
    for (std::size_t c = 0; c < width_; ++c) {
      // A sample with too few values is filled up with -1, so the slot keeps nothing from the
      // sample it overwrites.
      v[c] = c < sample.analog.size() ? sample.analog[c] : -1;
    }
    v[width_] = sample.digital;
    AddCoarse(sample);
    ++next_;
    ++sinceReset_;
  }
  added_.notify_all();
}

void History::Fold(Span& span, std::int32_t value) {
  if (value < 0) return;  // a failed reading or none
  if (span.count == 0) {
    span.min = span.max = value;
  } else {
    span.min = std::min(span.min, value);
    span.max = std::max(span.max, value);
  }
  span.last = value;
  ++span.count;
}

void History::Merge(Span& into, const Span& from) {
  // `from` must be the later of the two, since its last reading wins. Downsample merges oldest
  // first for this reason.
  if (from.count == 0) return;
  if (into.count == 0) {
    into = from;
    return;
  }
  into.min = std::min(into.min, from.min);
  into.max = std::max(into.max, from.max);
  into.last = from.last;
  into.count += from.count;
}

void History::AddCoarse(const Sample& sample) {
  // With 0.1 s buckets, a sample at 12.34 s gets index 123.
  const auto index = static_cast<std::int64_t>(
      std::floor(sample.time / limits_.coarseSeconds));
  std::size_t slot = 0;
  const bool same =
      coarseCount_ > 0 &&
      coarse_[(coarseHead_ + coarseCount_ - 1) % coarse_.size()].index == index;
  if (same) {
    slot = (coarseHead_ + coarseCount_ - 1) % coarse_.size();
  } else {
    // Buckets are opened only when a sample arrives, so a pause takes no slots and neighbouring
    // slots may have indexes far apart.
    if (coarseCount_ < coarse_.size()) {
      slot = (coarseHead_ + coarseCount_++) % coarse_.size();
    } else {
      slot = coarseHead_;
      coarseHead_ = (coarseHead_ + 1) % coarse_.size();
    }
    coarse_[slot] = Coarse{index, 0};
    // A reused slot still holds the evicted bucket's spans; folding into them would mix its
    // extremes into the new one.
    std::fill_n(&coarseSpans_[slot * (width_ + 1)], width_ + 1, Span{});
  }
  ++coarse_[slot].samples;
  Span* spans = &coarseSpans_[slot * (width_ + 1)];
  for (std::size_t c = 0; c < width_; ++c) {
    Fold(spans[c], c < sample.analog.size() ? sample.analog[c] : -1);
  }
  Fold(spans[width_], sample.digital);
}

std::uint64_t History::next() const {
  std::lock_guard<std::mutex> lock(mu_);
  return next_;
}

std::uint64_t History::epoch() const {
  std::lock_guard<std::mutex> lock(mu_);
  return epoch_;
}

std::size_t History::width() const {
  std::lock_guard<std::mutex> lock(mu_);
  return width_;
}

Block History::ReadFrom(std::uint64_t from, std::size_t max,
                        std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(mu_);
  added_.wait_for(lock, wait, [&] { return closed_ || next_ > from; });
  Block block;
  block.epoch = epoch_;
  // Kept samples have consecutive numbers, so the count gives the oldest. With next_ 1000 and 256
  // kept, it is 744; a read from 700 reports 44 missed and starts at 744.
  const std::uint64_t oldest = next_ - recentCount_;
  if (from < oldest) {
    block.missed = oldest - from;
    from = oldest;
  }
  if (from > next_) from = next_;  // a position from the future: start now
  const auto n =
      static_cast<std::size_t>(std::min<std::uint64_t>(next_ - from, max));
  block.samples.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t seq = from + k;
    const std::size_t slot = RecentSlot(static_cast<std::size_t>(seq - oldest));
    const std::int32_t* v = &values_[slot * (width_ + 1)];
    Sample s;
    s.seq = seq;
    s.time = times_[slot];
    s.analog.assign(v, v + width_);
    s.digital = v[width_];
    block.samples.push_back(std::move(s));
  }
  block.next = from + n;
  return block;
}

std::size_t History::FirstRecentAtOrAfter(double time) const {
  std::size_t lo = 0;
  std::size_t hi = recentCount_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (times_[RecentSlot(mid)] < time) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<Bucket> History::Downsample(double from, double to,
                                        std::size_t count) const {
  std::vector<Bucket> out;
  // Written as a negation so that a NaN bound also returns empty.
  if (count == 0 || !(to > from)) return out;
  std::lock_guard<std::mutex> lock(mu_);
  const double width = (to - from) / static_cast<double>(count);
  out.resize(count);
  for (std::size_t b = 0; b < count; ++b) {
    out[b].start = from + width * static_cast<double>(b);
    out[b].end = from + width * static_cast<double>(b + 1);
    out[b].analog.assign(width_, Span{});
  }
  auto bucketOf = [&](double t) -> std::size_t {
    if (t < from || t >= to) return count;
    // Rounding in the division could give `count` for a time just below `to`; the min keeps it in
    // the last bucket. A returned `count` means outside the window.
    return std::min(count - 1, static_cast<std::size_t>((t - from) / width));
  };

  // If nothing was dropped since the reset, the recent ring holds all there is, even when it
  // starts after `from`. This test also covers the empty ring before its oldest time is read.
  const bool recentReaches = recentCount_ == sinceReset_ ||  // none dropped
                             times_[RecentSlot(0)] <= from;
  if (recentReaches) {
    for (std::size_t i = FirstRecentAtOrAfter(from); i < recentCount_; ++i) {
      const std::size_t slot = RecentSlot(i);
      const std::size_t b = bucketOf(times_[slot]);
      if (b == count) break;
      const std::int32_t* v = &values_[slot * (width_ + 1)];
      Bucket& bucket = out[b];
      ++bucket.samples;
      for (std::size_t c = 0; c < width_; ++c) Fold(bucket.analog[c], v[c]);
      Fold(bucket.digital, v[width_]);
    }
    return out;
  }
  for (std::size_t i = 0; i < coarseCount_; ++i) {
    const std::size_t slot = (coarseHead_ + i) % coarse_.size();
    const double start =
        static_cast<double>(coarse_[slot].index) * limits_.coarseSeconds;
    // A coarse bucket straddling `from` is counted whole in the first output bucket: from 12.34,
    // the one starting at 12.3 goes there. The clamp would put all earlier ones there too, so
    // those ending by `from` are skipped below.
    const std::size_t b = bucketOf(std::max(start, from));
    if (start >= to) break;
    if (b == count || start + limits_.coarseSeconds <= from) continue;
    const Span* spans = &coarseSpans_[slot * (width_ + 1)];
    Bucket& bucket = out[b];
    bucket.samples += coarse_[slot].samples;
    for (std::size_t c = 0; c < width_; ++c) Merge(bucket.analog[c], spans[c]);
    Merge(bucket.digital, spans[width_]);
  }
  return out;
}

}  // namespace tavix::service
