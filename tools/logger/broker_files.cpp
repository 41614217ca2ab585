#include "broker_files.h"

#include <algorithm>

namespace tavix::logger {

using recording::Event;
using recording::Gap;
using recording::Layout;
using recording::LogError;
using recording::LogFiles;
using recording::OutputPlan;
using recording::Row;
using recording::Value;
using recording::WallClock;

namespace {

WallClock::time_point FromSeconds(double s) {
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::duration<double>(s)));
}

double Seconds(WallClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

BrokerFiles::BrokerFiles(BrokerFilesSettings settings)
    : settings_(std::move(settings)) {}

BrokerFiles::~BrokerFiles() {
  try {
    Close();
  } catch (const LogError&) {
    // Closing at destruction: what could be written was.
  }
}

BrokerFiles::Stream& BrokerFiles::Open(const BridgeMessage& m,
                                       WallClock::time_point received) {
  const std::string label = m.device + "-" + m.column;
  auto it = streams_.find(label);
  if (it != streams_.end()) return it->second;
  Stream s;
  s.millivolts = m.millivolts.has_value();
  Layout layout;
  layout.device = label;
  layout.values.push_back({m.column, s.millivolts       ? "mV"
                                     : m.column == "di" ? "bits"
                                                        : "code"});
  layout.metadata = settings_.metadata;
  layout.metadata["name"] = m.device;  // in topics
  layout.metadata["input"] = m.column;
  layout.metadata["run"] = m.run;
  const auto host = hosts_.find(m.device);
  s.device = m.device;
  s.host = host == hosts_.end() ? "" : host->second;
  layout.metadata["host"] = s.host;
  OutputPlan plan;
  plan.path = settings_.folder + "/" + label + settings_.format->extension;
  plan.format = settings_.format;
  plan.rotation = settings_.rotation;
  s.files = std::make_unique<LogFiles>(plan, layout, received, nullptr);
  return streams_.emplace(label, std::move(s)).first->second;
}

void BrokerFiles::Take(const BridgeMessage& m, WallClock::time_point received,
                       double monotonic) {
  if (m.kind == BridgeMessage::Kind::kStatus) {
    ledger_.OnStatus(m.device, m.online);
    return;
  }
  if (m.kind == BridgeMessage::Kind::kInfo) {
    ledger_.OnInfo(m.device, m.dropped, m.linkUp);
    if (hosts_.size() < kMaxStreams || hosts_.count(m.device) != 0)
      hosts_[m.device] = m.host;
    for (auto& [label, s] : streams_) {
      if (s.device != m.device || s.host == m.host) continue;
      s.host = m.host;
      s.files->Add(Event{received, monotonic, kHostEvent,
                         "the bridge runs on " + m.host});
    }
    return;
  }
  ++counts_.received;
  const Verdict v =
      ledger_.OnReading(m.device, m.device + "/" + m.column, m.run, m.seq);
  counts_.duplicates = ledger_.duplicates();
  counts_.refused = ledger_.refused();
  if (v.kind != Verdict::Kind::kWrite) return;
  Stream& s = Open(m, received);
  if (v.newRun) {
    s.files->Add(Event{received, monotonic, kRunStartedEvent,
                       "the bridge restarted: run " + m.run + " after run " +
                           v.previousRun + ", seq from " +
                           std::to_string(m.seq)});
    s.haveLast = false;
  }
  if (v.missing > 0) {
    const std::string count = std::to_string(v.missing);
    Gap g;
    g.startUtc = FromSeconds(s.haveLast ? s.lastTime : m.time);
    g.endUtc = FromSeconds(m.time);
    g.startMonotonic = s.haveLast ? s.lastMonotonic : monotonic;
    g.endMonotonic = monotonic;
    g.reason = std::string(v.cause) + ": " + count + " readings (seq " +
               std::to_string(m.seq - v.missing) + ".." +
               std::to_string(m.seq - 1) + ") never arrived";
    s.files->Add(g);
    ++counts_.gaps;
    counts_.missing += v.missing;
  }
  Row row;
  row.utc = FromSeconds(m.time);
  row.monotonic = monotonic;
  if (s.haveLast) row.interval = m.time - s.lastTime;
  row.seq = m.seq;
  Value value;
  const std::optional<double> number = s.millivolts ? m.millivolts : m.code;
  if (number && m.error.empty()) {
    value.number = number;
  } else {
    value.error = m.error.empty() ? "no-millivolts" : m.error;
  }
  row.values.push_back(value);
  s.files->Add(std::move(row));
  ++counts_.written;
  latency_.Add(std::max(0.0, Seconds(received) - m.time));
  s.lastTime = m.time;
  s.lastMonotonic = monotonic;
  s.haveLast = true;
}

void BrokerFiles::Flush() {
  for (auto& [label, s] : streams_) s.files->Flush();
}

void BrokerFiles::Close() {
  for (auto& [label, s] : streams_) {
    if (s.files) s.files->Close();
  }
  streams_.clear();
}

}  // namespace tavix::logger
