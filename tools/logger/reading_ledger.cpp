#include "reading_ledger.h"

#include <algorithm>

namespace tavix::logger {

void ReadingLedger::OnInfo(const std::string& device, std::uint64_t dropped,
                           bool linkUp) {
  if (devices_.size() >= kMaxStreams && devices_.count(device) == 0) return;
  DeviceNews& d = devices_[device];
  // A restarted bridge counts its drops from 0 again.
  d.dropped = std::max(d.dropped, dropped);
  if (d.linkUp && !linkUp) ++d.deviceLost;
  d.linkUp = linkUp;
}

void ReadingLedger::OnStatus(const std::string& device, bool online) {
  if (devices_.size() >= kMaxStreams && devices_.count(device) == 0) return;
  if (!online) ++devices_[device].offline;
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

Verdict ReadingLedger::OnReading(const std::string& device,
                                 const std::string& topic,
                                 const std::string& run, std::uint64_t seq) {
  Verdict v;
  auto it = streams_.find(topic);
  if (it == streams_.end()) {
    if (streams_.size() >= kMaxStreams) {
      ++refused_;
      v.kind = Verdict::Kind::kRefused;
      return v;
    }
    // The first reading seen of a stream: what came before it is no gap
    // of ours (the logger started later).
    it = streams_.emplace(topic, Stream{}).first;
    it->second.run = run;
    it->second.last = seq > 0 ? seq - 1 : 0;
  }
  Stream& s = it->second;
  const auto known = devices_.find(device);
  const DeviceNews now = known == devices_.end() ? DeviceNews{} : known->second;
  if (run != s.run) {
    if (std::find(s.ended.begin(), s.ended.end(), run) != s.ended.end()) {
      ++duplicates_;
      v.kind = Verdict::Kind::kDuplicate;
      return v;
    }
    v.newRun = true;
    v.previousRun = s.run;
    s.ended.push_back(s.run);
    if (s.ended.size() > kEndedRunsKept) s.ended.pop_front();
    s.run = run;
    s.last = 0;
  } else if (seq <= s.last) {
    ++duplicates_;
    v.kind = Verdict::Kind::kDuplicate;
    return v;
  }
  if (seq > s.last + 1) {
    v.missing = seq - s.last - 1;
    v.cause = Cause(s.seen, now);
  }
  s.last = seq;
  s.seen = now;
  return v;
}

}  // namespace tavix::logger
