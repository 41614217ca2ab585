/*
 * Sorts each arriving reading into write, skip, hold or refuse, using what each device has
 * announced and where each topic's sequence stands. OnInfo and OnStatus feed a device's counters
 * and run list; OnReading tests the time, then the run, then the sequence, and leaves the stream
 * untouched when either of the first two fails. Each stream keeps a copy of the device's counters
 * from its last accepted reading, so a gap is explained by the counter that has risen since.
 * Nothing here locks: calls must not overlap.
 */
#include "logger/reading_ledger.h"

#include <algorithm>
#include <cmath>

namespace tavix::logger {
namespace {

bool Holds(const std::deque<std::string>& runs, const std::string& run) {
  return std::find(runs.begin(), runs.end(), run) != runs.end();
}

void Remember(std::deque<std::string>* runs, const std::string& run,
              std::size_t kept = kEndedRunsKept) {
  runs->push_back(run);
  if (runs->size() > kept) runs->pop_front();
}

}  // namespace

void ReadingLedger::OnInfo(const std::string& device, const std::string& run,
                           std::uint64_t dropped, bool linkUp,
                           const std::vector<std::string>& spooledRuns) {
  // At the limit a device already in the map is still updated; a new one is turned away before
  // operator[] would insert it.
  if (devices_.size() >= kMaxStreams && devices_.count(device) == 0) return;
  Device& d = devices_[device];
  // A restarted bridge counts its drops from 0 again.
  d.news.dropped = std::max(d.news.dropped, dropped);
  // The change is counted, not the state: up, down, down adds one, and the link must be reported
  // up before another loss counts.
  if (d.news.linkUp && !linkUp) ++d.news.deviceLost;
  d.news.linkUp = linkUp;
  for (const std::string& earlier : spooledRuns) {
    if (!earlier.empty() && !Holds(d.runs, earlier)) {
      Remember(&d.runs, earlier, kAnnouncedRunsKept);
    }
  }
  if (!run.empty() && (d.runs.empty() || d.runs.back() != run)) {
    // Taking the run out first moves it to the back, where it counts as current and is evicted
    // last: A, B and then A again leaves B, A.
    d.runs.erase(std::remove(d.runs.begin(), d.runs.end(), run), d.runs.end());
    Remember(&d.runs, run, kAnnouncedRunsKept);
  }
}

void ReadingLedger::OnStatus(const std::string& device, bool online) {
  if (devices_.size() >= kMaxStreams && devices_.count(device) == 0) return;
  if (!online) ++devices_[device].news.offline;
}

bool ReadingLedger::Announced(const std::string& device) const {
  const auto it = devices_.find(device);
  return it != devices_.end() && !it->second.runs.empty();
}

ReadingLedger::Device* ReadingLedger::Known(const std::string& device) {
  const auto it = devices_.find(device);
  // A device known only from its status topic has no runs yet and counts as unannounced.
  return it == devices_.end() || it->second.runs.empty() ? nullptr
                                                         : &it->second;
}

const char* ReadingLedger::Cause(const DeviceNews& then,
                                 const DeviceNews& now) {
  // The queue's drops are the readings themselves; going offline only
  // explains them when nothing was counted as dropped.
  if (now.dropped > then.dropped) return kCauseDropped;
  if (now.deviceLost > then.deviceLost) return kCauseDeviceOffline;
  if (now.offline > then.offline) return kCauseBridgeOffline;
  return kCauseUnknown;
}

Verdict ReadingLedger::Untrusted(const char* fault) {
  Verdict v;
  v.kind = Verdict::Kind::kUntrusted;
  v.fault = fault;
  return v;
}

// `from` is the seq before `seq`, or 0 for a new run: 10 and then 14 gives 3 missing. Cause must
// run before s.seen is overwritten, or no counter would appear to have risen.
void ReadingLedger::Accept(Stream& s, std::uint64_t from, std::uint64_t seq,
                           const DeviceNews& now, Verdict* v) {
  if (seq > from + 1) {
    v->missing = seq - from - 1;
    v->cause = Cause(s.seen, now);
  } else if (seq <= from) {
    v->seqBack = true;
  }
  s.last = seq;
  s.seen = now;
}

Verdict ReadingLedger::OnReading(const Arrival& a) {
  Verdict v;
  // NaN compares false with both limits and would pass them, hence the isfinite test.
  if (!std::isfinite(a.time) || a.time < a.now - kTimeBehindMax ||
      a.time > a.now + kTimeAheadMax) {
    return Untrusted(kFaultTime);
  }
  Device* d = Known(a.device);
  if (d == nullptr) {
    v.kind = Verdict::Kind::kUnannounced;
    return v;
  }
  if (!Holds(d->runs, a.run)) return Untrusted(kFaultRun);
  auto it = streams_.find(a.topic);
  if (it == streams_.end()) {
    if (streams_.size() >= kMaxStreams) {
      ++refused_;
      v.kind = Verdict::Kind::kRefused;
      return v;
    }
    // The first reading seen of a stream: what came before it is no gap
    // of ours (the logger started later).
    Stream s;
    s.run = a.run;
    s.last = a.seq;
    s.seen = d->news;
    streams_.emplace(a.topic, std::move(s));
    return v;
  }
  Stream& s = it->second;
  const DeviceNews& now = d->news;
  const bool ofHeld =
      s.held && s.held->run == a.run && a.seq == s.held->seq + 1;
  if (a.run != s.run) {
    if (Holds(s.ended, a.run)) {
      ++duplicates_;
      v.kind = Verdict::Kind::kDuplicate;
      return v;
    }
    const bool confirms = ofHeld && s.held->newRun;
    if (a.seq > 1 && !confirms) {
      // A new run that does not start at 1 may be a forged one's: its
      // next reading confirms it.
      if (s.held && s.held->run == a.run && s.held->seq == a.seq) {
        ++duplicates_;
        v.kind = Verdict::Kind::kDuplicate;
        return v;
      }
      v.heldDropped = s.held.has_value();
      s.held = Held{a.run, a.seq, true};
      v.kind = Verdict::Kind::kHeld;
      return v;
    }
    v.newRun = true;
    v.previousRun = s.run;
    Remember(&s.ended, s.run);
    s.run = a.run;
    // The gap ends at the held reading, not at this one: held 5 confirmed by 6 gives 4 missing,
    // and 6 then becomes the last.
    if (confirms) {
      v.releaseHeld = true;
      Accept(s, 0, s.held->seq, now, &v);
    } else {
      v.heldDropped = s.held.has_value();
      Accept(s, 0, a.seq, now, &v);
    }
    s.last = a.seq;
    s.held.reset();
    return v;
  }
  if (a.seq == s.last + 1) {
    v.heldDropped = s.held.has_value();
    s.held.reset();
    Accept(s, s.last, a.seq, now, &v);
    return v;
  }
  if (ofHeld && !s.held->newRun) {
    v.releaseHeld = true;
    Accept(s, s.last, s.held->seq, now, &v);
    s.last = a.seq;
    s.held.reset();
    return v;
  }
  // The first comparison keeps the unsigned subtraction from wrapping. With last 20000, seq 10001
  // is a repeat but 10000 is held.
  const bool repeat = a.seq <= s.last && s.last - a.seq < kRepeatWindow;
  if (repeat || (s.held && s.held->run == a.run && s.held->seq == a.seq)) {
    ++duplicates_;
    v.kind = Verdict::Kind::kDuplicate;
    return v;
  }
  // Ahead of the run's last, or far behind it: believed only when the
  // next reading follows it.
  v.heldDropped = s.held.has_value();
  s.held = Held{a.run, a.seq, false};
  v.kind = Verdict::Kind::kHeld;
  return v;
}

// The held readings are cleared as they are counted, so a second call in a row returns 0.
std::uint64_t ReadingLedger::DropHeld() {
  std::uint64_t n = 0;
  for (auto& [topic, s] : streams_) {
    if (s.held) ++n;
    s.held.reset();
  }
  return n;
}

}  // namespace tavix::logger
