/*
 * Writes the readings of many bridge inputs to files, one stream per device and column. Take
 * passes each message to a ledger that judges run, sequence and time, and TakeReading acts on the
 * verdict: write, count, refuse, hold until the next reading, or keep until the device's info
 * arrives. Write opens the input's file when needed and adds events and gaps ahead of the row they
 * explain. A file error stops that input alone; its entry stays in streams_ without files, which
 * marks it as stopped for good.
 */
#include "logger/broker_files.h"

#include <algorithm>
#include <cstring>

#include "host/time_text.h"
#include "recording/sample_rows.h"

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

// Cuts to the clock's tick. The value must lie within the clock's range, as the cast does not
// check it.
WallClock::time_point FromSeconds(double s) {
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::duration<double>(s)));
}

double Seconds(WallClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// By text: a literal's address may differ from one file to another.
bool Is(const char* fault, const char* kind) {
  return fault != nullptr && std::strcmp(fault, kind) == 0;
}

// Keys streams_ and held_ and begins the file's name. ReadBridgeMessage's columns have no dash, so
// two inputs cannot share a label even when a device's name has one.
std::string Label(const BridgeMessage& m) { return m.device + "-" + m.column; }

// What a refused reading was, in the words of an event.
std::string Refusal(const char* fault, const BridgeMessage& m) {
  const std::string seq = "seq " + std::to_string(m.seq);
  if (Is(fault, kFaultRun)) {
    // The run comes from the payload with no length check of its own, so it is cut before it goes
    // into an event.
    return "a reading of run " + m.run.substr(0, 64) +
           ", which the bridge's info never announced (" + seq + ")";
  }
  if (Is(fault, kFaultTime)) {
    return "a reading dated outside the log's window around its clock (" + seq +
           ")";
  }
  return "a reading out of the run's sequence that the next one did not "
         "confirm (" +
         seq + ")";
}

}  // namespace

BrokerFiles::BrokerFiles(BrokerFilesSettings settings)
    : settings_(std::move(settings)) {}

BrokerFiles::~BrokerFiles() { Close(); }

// What a reading's columns say: another such text needs another file.
std::string LayoutOf(const BridgeMessage& m) {
  if (m.named) {
    // For example "line_pressure [bar] 3 min max" for an averaged input.
    return m.named->name + " [" + m.named->unit + "] " +
           std::to_string(m.named->decimals) +
           (m.named->averaged ? " min max" : "");
  }
  return m.millivolts ? "mV" : m.column == "di" ? "bits" : "code";
}

// Gives the stream to write to, or null when the input is stopped. It opens the first file, and
// another one when a good reading brings other columns.
BrokerFiles::Stream* BrokerFiles::Open(const std::string& label,
                                       const BridgeMessage& m,
                                       WallClock::time_point received,
                                       double monotonic) {
  const std::string layoutText = LayoutOf(m);
  std::string path = settings_.folder + "/" + label;
  auto it = streams_.find(label);
  if (it != streams_.end()) {
    // An entry without files was stopped earlier and is not opened again.
    Stream& old = it->second;
    // A failed reading says nothing of the columns.
    if (!old.files || old.layout == layoutText || !m.error.empty()) {
      return old.files ? &old : nullptr;
    }
    // The time of receipt keeps the new name apart from the first file's.
    path += "-" + host::FileStamp(received);
    try {
      // The old file's last event names the file that follows, so a reader can go on from there;
      // it has to be added before the close.
      old.files->Add(Event{received, monotonic, kLayoutEvent,
                           "the bridge now publishes " + layoutText +
                               ": continued in " + path +
                               settings_.format->extension});
      old.files->Close();
    } catch (const LogError& e) {
      Stop(label, old, e.what());
      return nullptr;
    }
  }
  // A continued input reuses its entry: the last reading's times carry over, so an interval or gap
  // can span the two files. Dropping the old files first also frees their place before
  // openInputs() counts.
  Stream& s = streams_[label];
  s.files.reset();
  s.layout = layoutText;
  s.millivolts = !m.named && m.millivolts.has_value();
  s.averaged = m.named && m.named->averaged;
  s.device = m.device;
  const auto host = hosts_.find(m.device);
  s.host = host == hosts_.end() ? "" : host->second;
  Layout layout;
  layout.device = label;
  if (m.named) {
    layout.values = recording::NamedColumns(m.named->name, m.named->unit,
                                            m.named->decimals, s.averaged);
  } else {
    layout.values.push_back({m.column, s.millivolts       ? "mV"
                                       : m.column == "di" ? "bits"
                                                          : "code"});
  }
  // The input's own keys are set after the configured ones and replace them where the names are
  // equal.
  layout.metadata = settings_.metadata;
  layout.metadata["name"] = m.device;  // in topics
  layout.metadata["input"] = m.column;
  layout.metadata["run"] = m.run;
  layout.metadata["host"] = s.host;
  // Tested before the file is created. The input becomes stopped and is not tried again, even if
  // another one closes later.
  if (openInputs() >= settings_.maxOpenInputs) {
    Stop(label, s,
         "the open-file limit leaves no descriptor for its file (" +
             std::to_string(settings_.maxOpenInputs) +
             " inputs at most; raise ulimit -n)");
    return nullptr;
  }
  OutputPlan plan;
  plan.path = path + settings_.format->extension;
  plan.format = settings_.format;
  plan.rotation = settings_.rotation;
  try {
    s.files = std::make_unique<LogFiles>(plan, layout, received, nullptr);
  } catch (const LogError& e) {
    Stop(label, s, e.what());
    return nullptr;
  }
  return &s;
}

std::size_t BrokerFiles::openInputs() const {
  std::size_t n = 0;
  for (const auto& [label, s] : streams_) n += s.files ? 1 : 0;
  return n;
}

// Drops the files but keeps the entry, so Open goes on returning null, and callers looping over
// streams_ can go on. stopped_ keeps the reason, while notices_ is emptied by TakeNotices.
void BrokerFiles::Stop(const std::string& label, Stream& s,
                       const std::string& why) {
  // What could be written was; nothing more is tried for this input.
  s.files.reset();
  stopped_.push_back(label + ": " + why);
  notices_.push_back("input " + label +
                     " stopped, its file cannot be written: " + why +
                     "; the other inputs go on");
}

std::vector<std::string> BrokerFiles::TakeNotices() {
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

void BrokerFiles::Take(const BridgeMessage& m, WallClock::time_point received,
                       double monotonic) {
  if (m.kind == BridgeMessage::Kind::kStatus) {
    ledger_.OnStatus(m.device, m.online);
    return;
  }
  if (m.kind == BridgeMessage::Kind::kReading) {
    ++counts_.received;
    TakeReading(Arrived{m, received, monotonic});
    return;
  }
  // The ledger has to learn of the runs first: the waiting readings below are judged against them.
  ledger_.OnInfo(m.device, m.run, m.dropped, m.linkUp, m.spooledRuns);
  if (hosts_.size() < kMaxStreams || hosts_.count(m.device) != 0)
    hosts_[m.device] = m.host;
  for (auto& [label, s] : streams_) {
    // Stopped inputs are skipped, and so is an unchanged host: an info that is repeated adds no
    // event.
    if (s.device != m.device || s.host == m.host || !s.files) continue;
    s.host = m.host;
    try {
      s.files->Add(Event{received, monotonic, kHostEvent,
                         "the bridge runs on " + m.host});
    } catch (const LogError& e) {
      Stop(label, s, e.what());
    }
  }
  // Readings that came before the device's info: in order, now.
  const auto waiting = unannounced_.find(m.device);
  if (waiting == unannounced_.end() || !ledger_.Announced(m.device)) return;
  // Moved out and erased before the replay, because TakeReading may put a reading back into
  // unannounced_ while this loop runs.
  std::deque<Arrived> readings = std::move(waiting->second);
  unannounced_.erase(waiting);
  unannouncedCount_ -= readings.size();
  for (const Arrived& a : readings) TakeReading(a);
}

void BrokerFiles::Refused(const std::string& label, const Arrived& a,
                          const char* fault, const std::string& what) {
  if (Is(fault, kFaultRun)) ++counts_.unknownRun;
  if (Is(fault, kFaultTime)) ++counts_.badTime;
  if (Is(fault, kFaultSeq)) ++counts_.outOfSequence;
  // A refused reading opens no file: without one it is counted but leaves no event.
  const auto it = streams_.find(label);
  if (it == streams_.end() || !it->second.files) return;
  Stream& s = it->second;
  ++s.refused;
  // The first, then at most one a minute: a flood writes no flood.
  if (s.refusedReported > 0 &&
      a.monotonic - s.refusedEventAt < kRefusedEventInterval) {
    return;
  }
  // Those passed over in silence since the last event. If that one was written at 1 refusal and
  // this is the 6th, 6 - 1 - 1 gives 4 more.
  const std::uint64_t more = s.refused - s.refusedReported - 1;
  s.refusedReported = s.refused;
  s.refusedEventAt = a.monotonic;
  try {
    s.files->Add(Event{a.received, a.monotonic, kRefusedEvent,
                       what + " is left out" +
                           (more > 0 ? ", and " + std::to_string(more) +
                                           " more refused since the last "
                                           "such event"
                                     : std::string())});
  } catch (const LogError& e) {
    Stop(label, s, e.what());
  }
}

// The ledger judges, but the readings it holds back are stored here, in held_ and unannounced_;
// the two must stay in step.
void BrokerFiles::TakeReading(const Arrived& a) {
  const BridgeMessage& m = a.m;
  const std::string label = Label(m);
  const Verdict v =
      ledger_.OnReading({m.device, m.device + "/" + m.column, m.run, m.seq,
                         m.time, Seconds(a.received)});
  // The ledger keeps these totals itself, so they are copied, not added.
  counts_.duplicates = ledger_.duplicates();
  counts_.refused = ledger_.refused();
  const auto held = held_.find(label);
  // Done before the switch, since the verdict on this reading may be to hold it in the same place.
  if (v.heldDropped && held != held_.end()) {
    Refused(label, held->second, kFaultSeq, Refusal(kFaultSeq, held->second.m));
    held_.erase(held);
  }
  switch (v.kind) {
    case Verdict::Kind::kWrite:
      break;
    case Verdict::Kind::kDuplicate:
      return;
    case Verdict::Kind::kRefused:
      // Reported once, with the first input turned away; later ones are only counted.
      if (!fullReported_) {
        fullReported_ = true;
        notices_.push_back("already " + std::to_string(kMaxStreams) +
                           " inputs followed: readings of further inputs (" +
                           label + " first) are refused");
      }
      return;
    case Verdict::Kind::kUnannounced:
      // At the limit the newest reading is given up and those already waiting stay.
      if (unannouncedCount_ >= kUnannouncedKept) {
        ++counts_.unannounced;
        return;
      }
      unannounced_[m.device].push_back(a);
      ++unannouncedCount_;
      return;
    case Verdict::Kind::kUntrusted:
      Refused(label, a, v.fault, Refusal(v.fault, m));
      return;
    case Verdict::Kind::kHeld:
      held_[label] = a;
      return;
  }
  // This reading confirmed the held one. The held one goes first and takes the verdict, with its
  // new run or missing count; this one follows directly and gets an empty verdict, so nothing is
  // reported twice.
  if (v.releaseHeld) {
    const auto it = held_.find(label);
    if (it != held_.end()) {
      const Arrived first = std::move(it->second);
      held_.erase(it);
      Write(first, v);
    }
    Write(a, Verdict{});
    return;
  }
  Write(a, v);
}

// Adds what explains the row first, then the row: new run, missing readings, absence, reading. The
// stream's last times change only once all of it was added.
void BrokerFiles::Write(const Arrived& a, const Verdict& v) {
  const BridgeMessage& m = a.m;
  const std::string label = Label(m);
  Stream* opened = Open(label, m, a.received, a.monotonic);
  if (opened == nullptr) {
    ++counts_.stopped;
    return;
  }
  Stream& s = *opened;
  const double monotonic = a.monotonic;
  try {
    if (v.newRun) {
      s.files->Add(Event{a.received, monotonic, kRunStartedEvent,
                         "the bridge restarted: run " + m.run + " after run " +
                             v.previousRun + ", seq from " +
                             std::to_string(m.seq)});
      // Times of the old run no longer serve: the row gets no interval, and a gap below starts at
      // this reading's own time.
      s.haveLast = false;
    }
    if (v.missing > 0) {
      const std::string count = std::to_string(v.missing);
      Gap g;
      g.startUtc = FromSeconds(s.haveLast ? s.lastTime : m.time);
      g.endUtc = FromSeconds(m.time);
      g.startMonotonic = s.haveLast ? s.lastMonotonic : monotonic;
      g.endMonotonic = monotonic;
      // With seq 8 and 3 missing, the range reads 5..7.
      g.reason = std::string(v.cause) + ": " + count + " readings (seq " +
                 std::to_string(m.seq - v.missing) + ".." +
                 std::to_string(m.seq - 1) + ") never arrived";
      s.files->Add(g);
      ++counts_.gaps;
      counts_.missing += v.missing;
    }
    // The bridge said its device was away: no seq is missing, but no
    // reading was taken either.
    const double now = Seconds(a.received);
    // The absence is the bridge's claim, so it counts only when it lies within the accepted window
    // around the time of receipt. The test comes before its times are converted.
    const bool away = m.away && m.away->start >= now - kTimeBehindMax &&
                      m.away->end <= now + kTimeAheadMax;
    if (away) {
      Gap g;
      g.startUtc = FromSeconds(m.away->start);
      g.endUtc = FromSeconds(m.away->end);
      // The absence has no monotonic times of its own; the last reading and this one enclose it.
      g.startMonotonic = s.haveLast ? s.lastMonotonic : monotonic;
      g.endMonotonic = monotonic;
      g.reason =
          std::string(kCauseDeviceOffline) + ": " +
          (m.away->reason.empty() ? "the device was away" : m.away->reason);
      s.files->Add(g);
      ++counts_.gaps;
    }
    Row row;
    row.utc = FromSeconds(m.time);
    row.monotonic = monotonic;
    // Missing readings do not suppress it: at one reading every 10 s with 3 missing, the interval
    // is 40 s. A sequence that went back or an absence does.
    if (s.haveLast && !v.seqBack && !away) row.interval = m.time - s.lastTime;
    row.seq = m.seq;
    Value value;
    // The file's columns decide between millivolts and code, so a row fits the file it goes to.
    const std::optional<double> number = m.named        ? m.named->value
                                         : s.millivolts ? m.millivolts
                                                        : m.code;
    if (number && m.error.empty()) {
      value.number = number;
    } else {
      value.error = !m.error.empty() ? m.error
                    : m.named        ? "no-value"
                                     : "no-millivolts";
    }
    row.values.push_back(value);
    if (s.averaged) {
      // Guards m.named too: a failed reading is written to the file already open and may come
      // without a name. Both columns are still added, to match the layout.
      const bool ok = m.error.empty();
      row.values.push_back({ok ? m.named->min : std::nullopt, ""});
      row.values.push_back({ok ? m.named->max : std::nullopt, ""});
    }
    // Files rotate by the log's clock: a reading's own date starts none.
    s.files->Add(std::move(row), a.received);
  } catch (const LogError& e) {
    // A gap or event added before the error stays counted, but the reading counts as stopped, not
    // written.
    Stop(label, s, e.what());
    ++counts_.stopped;
    return;
  }
  ++counts_.written;
  // A device's clock may run ahead of this one, which would give a negative delay; it counts as 0.
  latency_.Add(std::max(0.0, Seconds(a.received) - m.time));
  s.lastTime = m.time;
  s.lastMonotonic = monotonic;
  s.haveLast = true;
}

// An error stops the input it belongs to, and the loop goes on with the rest.
void BrokerFiles::Flush() {
  for (auto& [label, s] : streams_) {
    if (!s.files) continue;
    try {
      s.files->Flush();
    } catch (const LogError& e) {
      Stop(label, s, e.what());
    }
  }
}

void BrokerFiles::Close() {
  // A held reading can no longer be confirmed, so it ends as out of sequence; those still waiting
  // for an info end as unannounced. Neither is written.
  counts_.outOfSequence += ledger_.DropHeld();
  held_.clear();
  counts_.unannounced += unannouncedCount_;
  unannounced_.clear();
  unannouncedCount_ = 0;
  for (auto& [label, s] : streams_) {
    if (!s.files) continue;
    try {
      s.files->Close();
    } catch (const LogError& e) {
      Stop(label, s, e.what());
    }
    // The entry stays without files, so a reading taken after Close counts as stopped, and the
    // destructor's own Close skips this stream.
    s.files.reset();
  }
}

}  // namespace tavix::logger
