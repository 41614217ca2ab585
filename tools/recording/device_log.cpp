#include "recording/device_log.h"

#include "host/time_text.h"
#include "tavix.h"

namespace tavix::recording {
namespace {

constexpr std::size_t kBlockSamples = 4096;
constexpr std::size_t kBlockChanges = 4096;
constexpr auto kWait = std::chrono::milliseconds(100);
// Samples are taken in batches at most this often: a wake-up per sweep (and
// a look at the model's changes and the status, under the locks the
// service's worker takes at every sweep) would cost the sampling itself
// CPU at full rate.
constexpr auto kBatchPeriod = std::chrono::milliseconds(5);
constexpr double kFlushSeconds = 0.5;  // rows reach the file within this

// The first line of the service's words (the rest is advice for a person
// at a terminal).
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

nlohmann::json RunMetadata(const service::DeviceService& s,
                           const service::Status& status,
                           const Channels& channels, double interval,
                           WallClock::time_point start) {
  nlohmann::json j = {{"tool_version", Tavix_Version()},
                      {"start_utc", host::IsoUtc(start)},
                      {"port", s.name()},
                      {"device_id", status.deviceId},
                      {"info_word", status.infoWord},
                      {"interval_s", interval},
                      {"channels", ChannelsJson(channels)}};
  if (!channels.digitalLines.empty()) {
    nlohmann::json& lines = j["digital_inputs"] = nlohmann::json::array();
    for (const host::DigitalLine& l : channels.digitalLines) {
      lines.push_back({{"name", l.name}, {"bit", l.bit}});
    }
  }
  return j;
}

DeviceLog::DeviceLog(service::DeviceService* device, DeviceLogSettings settings)
    : device_(device),
      settings_(std::move(settings)),
      jitter_(settings_.interval),
      rows_(settings_.channels, settings_.time, &jitter_),
      files_(settings_.output, settings_.layout, WallClock::now(), &jitter_),
      next_(settings_.from) {
  // The events from now on: a service that ran before the log (the
  // panel's) has events of its own past. Alarms raised before it began
  // are recorded as their last event said, so the file tells their state.
  const service::DeviceState now = device_->model().Snapshot();
  nextChange_ = now.seq + 1;
  for (const service::AlarmStatus& a : now.alarms) {
    if (a.state == service::AlarmState::kNormal ||
        a.state == service::AlarmState::kUnknown ||
        a.index >= device_->alarmRules().size()) {
      continue;
    }
    service::Event e(service::EventKind::kAlarm, a.since,
                     service::DescribeAlarm(device_->alarmRules()[a.index], a));
    e.alarm = a;
    events_.push_back(e);
  }
  progress_.file = files_.currentPath();
  progress_.files = files_.paths();
  progress_.connection = device_->status().connectionText;
  thread_ = std::thread([this] { Run(); });
}

DeviceLog::~DeviceLog() { Stop(); }

void DeviceLog::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

Progress DeviceLog::progress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return progress_;
}

JitterSummary DeviceLog::jitter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return jitter_.Summary();
}

double DeviceLog::Now() const {
  return std::chrono::duration<double>(service::Clock::now() -
                                       device_->started())
             .count() +
         settings_.time.serviceToLogger;
}

void DeviceLog::Note(double time, const std::string& kind,
                     const std::string& detail) {
  files_.Add(Event{rows_.Utc(time), time, kind, detail});
  std::lock_guard<std::mutex> lock(mu_);
  ++progress_.events;
}

// The device model's events as the service reported them, each in the
// file; a disconnection starts a gap, which the first row after it ends.
void DeviceLog::Apply(const service::Event& e) {
  const double time = e.time + settings_.time.serviceToLogger;
  Note(time, service::EventName(e.kind), e.text);
  if (e.kind == service::EventKind::kDisconnected && downReason_.empty()) {
    downReason_ = "disconnected: " + FirstLine(e.text);
    downAt_ = time;
  }
}

// Events up to service time `until` (all of them without), in order.
void DeviceLog::ApplyEvents(std::optional<double> until) {
  while (!events_.empty() && (!until || events_.front().time <= *until)) {
    Apply(events_.front());
    events_.pop_front();
  }
}

void DeviceLog::ReadEvents() {
  const service::ChangeBlock b = device_->model().ReadChanges(
      nextChange_, kBlockChanges, std::chrono::milliseconds(0));
  if (b.missed > 0) {
    Note(Now(), "missed",
         std::to_string(b.missed) +
             " changes of the device's state were no longer kept: events "
             "among them are not recorded");
  }
  for (const service::Change& c : b.changes) {
    if (c.kind == service::Change::Kind::kEvent) events_.push_back(c.event);
  }
  nextChange_ = b.next;
}

void DeviceLog::Take(const service::Block& block) {
  std::uint64_t missed = block.missed;
  for (const service::Sample& sample : block.samples) {
    if (settings_.count > 0 && files_.rows() >= settings_.count) break;
    if (settings_.until > 0 &&
        sample.time + settings_.time.serviceToLogger >= settings_.until) {
      ended_ = true;
      break;
    }
    if (sample.time + settings_.time.serviceToLogger < 0) continue;
    // What happened to the link before this sample was taken.
    ApplyEvents(sample.time);
    const bool afterDown =
        !downReason_.empty() &&
        sample.time + settings_.time.serviceToLogger >= downAt_;
    if (auto gap =
            rows_.GapBefore(sample, missed, afterDown ? downReason_ : "")) {
      files_.Add(*gap);
      std::lock_guard<std::mutex> lock(mu_);
      ++progress_.gaps;
    }
    missed = 0;
    if (afterDown) downReason_.clear();
    Row row;
    {
      // ToRow adds to the jitter, which jitter() reads.
      std::lock_guard<std::mutex> lock(mu_);
      row = rows_.ToRow(sample);
      // seq counts from the first row of this run.
      if (!firstSeq_) firstSeq_ = sample.seq;
      row.seq -= *firstSeq_;
      ++progress_.rows;
    }
    files_.Add(std::move(row));
  }
}

void DeviceLog::Run() {
  auto lastFlush = service::Clock::now();
  try {
    while (!stop_) {
      const auto read = service::Clock::now();
      const service::Block block =
          device_->history().ReadFrom(next_, kBlockSamples, kWait);
      // The events after the samples: every event reported before one of
      // them is among those read now.
      ReadEvents();
      Take(block);
      ApplyEvents(std::nullopt);
      next_ = block.next;
      {
        const std::string connection = device_->status().connectionText;
        std::lock_guard<std::mutex> lock(mu_);
        progress_.connection = connection;
      }
      const auto now = service::Clock::now();
      const bool counted =
          ended_ || (settings_.count > 0 && files_.rows() >= settings_.count);
      if (counted || std::chrono::duration<double>(now - lastFlush).count() >=
                         kFlushSeconds) {
        files_.Flush();
        std::lock_guard<std::mutex> lock(mu_);
        progress_.file = files_.currentPath();
        progress_.files = files_.paths();
        progress_.bytes = files_.bytes();
        lastFlush = now;
      }
      if (counted) break;
      if (block.samples.size() < kBlockSamples) {
        std::this_thread::sleep_until(read + kBatchPeriod);
      }
    }
    if (!downReason_.empty() || !rows_.any()) {
      // A device silent from the start is a gap from the start.
      const std::string reason =
          !downReason_.empty()
              ? downReason_
              : "no sample: " + FirstLine(device_->status().connectionText);
      files_.Add(
          rows_.OpenGap(Now(), reason + "; the run ended before it was back"));
      std::lock_guard<std::mutex> lock(mu_);
      ++progress_.gaps;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      files_.Close();
      progress_.files = files_.paths();
      progress_.bytes = files_.bytes();
    }
  } catch (const LogError& e) {
    std::lock_guard<std::mutex> lock(mu_);
    progress_.error = e.what();
  }
  std::lock_guard<std::mutex> lock(mu_);
  progress_.done = true;
}

}  // namespace tavix::recording
