/*
 * Turns device service samples into recording rows, columns and gaps, moving times to the logger's
 * clock and to UTC. ToRow and GapBefore share last_, the latest row's sequence number and logger
 * time, so GapBefore must come before ToRow for the same sample. It also sets afterGap_, which
 * keeps the next interval out of the jitter.
 */
#include "sample_rows.h"

#include "tavix.h"

namespace tavix::logger {
namespace {

// Codes -1 and -2 are outcomes, tested first so that they are never converted. A negative range
// keeps the raw code: 165 gives 165.0.
Value ValueOf(std::int32_t code, int range) {
  if (code == -1)
    return {std::nullopt, OutcomeName(service::Outcome::kNoReply)};
  if (code == -2)
    return {std::nullopt, OutcomeName(service::Outcome::kRefused)};
  if (range >= 0) return {Tavix_ADV(range, code), ""};
  return {static_cast<double>(code), ""};
}

}  // namespace

std::vector<ValueColumn> ColumnsOf(const Channels& channels) {
  std::vector<ValueColumn> columns;
  for (const service::AnalogChannel& a : channels.analog) {
    columns.push_back({"ai" + std::to_string(a.channel),
                       a.range >= 0 ? "mV" : "code", true,
                       a.range >= 0 ? 3 : 0});
  }
  if (channels.digitalInputs) columns.push_back({"di", "bits", true, 0});
  return columns;
}

SampleRows::SampleRows(Channels channels, TimeBase base, Jitter* jitter)
    : channels_(std::move(channels)), base_(base), jitter_(jitter) {}

WallClock::time_point SampleRows::Utc(double loggerTime) const {
  // serviceWall is the wall time at service time zero: with serviceToLogger 5.0, logger time 7.5
  // gives serviceWall plus 2.5 s.
  return base_.serviceWall +
         std::chrono::duration_cast<WallClock::duration>(
             std::chrono::duration<double>(loggerTime - base_.serviceToLogger));
}

Row SampleRows::ToRow(const service::Sample& sample) {
  Row r;
  r.monotonic = sample.time + base_.serviceToLogger;
  r.utc = Utc(r.monotonic);
  r.seq = sample.seq;
  if (last_) {
    r.interval = r.monotonic - last_->time;
    // An interval across a gap says nothing of the sampling's timing.
    if (jitter_ != nullptr && sample.seq == last_->seq + 1 && !afterGap_) {
      jitter_->Add(*r.interval);
    }
  }
  // Runs over the configured channels, not the sample's entries, so a short sample still fills
  // each column of ColumnsOf, in its order.
  for (std::size_t i = 0; i < channels_.analog.size(); ++i) {
    r.values.push_back(
        i < sample.analog.size()
            ? ValueOf(sample.analog[i], channels_.analog[i].range)
            : Value{std::nullopt, "missing"});
  }
  if (channels_.digitalInputs) r.values.push_back(ValueOf(sample.digital, -1));
  last_ = Last{sample.seq, r.monotonic};
  afterGap_ = false;
  return r;
}

std::optional<Gap> SampleRows::GapBefore(const service::Sample& sample,
                                         std::uint64_t missed,
                                         const std::string& reason) {
  if (!last_ || (missed == 0 && reason.empty())) return std::nullopt;
  afterGap_ = true;
  Gap g;
  g.startMonotonic = last_->time;
  g.endMonotonic = sample.time + base_.serviceToLogger;
  g.startUtc = Utc(g.startMonotonic);
  g.endUtc = Utc(g.endMonotonic);
  g.reason = !reason.empty() ? reason
                             : "missed: " + std::to_string(missed) +
                                   " sweeps were no longer kept";
  return g;
}

Gap SampleRows::OpenGap(double end, const std::string& reason) const {
  Gap g;
  // With no row yet, the gap starts at its own end and has no length.
  g.startMonotonic = last_ ? last_->time : end;
  g.endMonotonic = end;
  g.startUtc = Utc(g.startMonotonic);
  g.endUtc = Utc(end);
  g.reason = reason;
  return g;
}

}  // namespace tavix::logger
