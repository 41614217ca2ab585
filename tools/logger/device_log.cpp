#include "device_log.h"

#include "time_text.h"

namespace tavix::logger {
namespace {

using service::Connection;

constexpr std::size_t kBlockSamples = 4096;
constexpr auto kWait = std::chrono::milliseconds(100);
constexpr double kFlushSeconds = 0.5;  // rows reach the file within this

// The reason a device is gone, for a gap record: the first line of the
// service's words (the rest is advice for a person at a terminal).
std::string GoneReason(const std::string& text) {
  return "disconnected: " + text.substr(0, text.find('\n'));
}

bool Down(Connection c) {
  return c == Connection::kGone || c == Connection::kOpening;
}

}  // namespace

DeviceLog::DeviceLog(service::DeviceService* device, DeviceLogSettings settings)
    : device_(device),
      settings_(std::move(settings)),
      jitter_(settings_.interval),
      rows_(settings_.channels, settings_.time, &jitter_),
      files_(settings_.output, settings_.layout, WallClock::now(), &jitter_) {
  const service::Status s = device_->status();
  opens_ = s.counters.opens;
  deviceId_ = s.deviceId;
  if (Down(s.connection)) downReason_ = GoneReason(s.connectionText);
  progress_.file = files_.currentPath();
  progress_.connection = s.connectionText;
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

void DeviceLog::Note(const std::string& kind, const std::string& detail) {
  const double now = Now();
  files_.Add(Event{rows_.Utc(now), now, kind, detail});
  std::lock_guard<std::mutex> lock(mu_);
  ++progress_.events;
}

// The device's link as the service reports it: gone (a gap begins), opened
// again (an event; a new identity is another).
void DeviceLog::Follow(const service::Status& s) {
  if (Down(s.connection) && downReason_.empty()) {
    downReason_ = GoneReason(s.connectionText);
    downAt_ = Now();
  }
  if (s.counters.opens > opens_) {
    if (downReason_.empty()) {
      // Gone and back between two looks: the samples of the last wait may
      // already be from after the reopening.
      downReason_ = "disconnected: the port was closed and opened again";
      downAt_ = Now() - 2 * std::chrono::duration<double>(kWait).count();
    }
    if (opens_ > 0) Note("reconnected", s.name + " is open again");
    if (deviceId_ >= 0 && s.deviceId >= 0 && s.deviceId != deviceId_) {
      Note("identity-changed", "device id " + std::to_string(deviceId_) +
                                   " before, " + std::to_string(s.deviceId) +
                                   " now");
    }
    opens_ = s.counters.opens;
    if (s.deviceId >= 0) deviceId_ = s.deviceId;
  }
  std::lock_guard<std::mutex> lock(mu_);
  progress_.connection = s.connectionText;
}

void DeviceLog::Take(const service::Block& block) {
  std::uint64_t missed = block.missed;
  for (const service::Sample& sample : block.samples) {
    if (settings_.count > 0 && files_.rows() >= settings_.count) break;
    // Samples taken before the device went away are rows as usual.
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
      ++progress_.rows;
    }
    files_.Add(std::move(row));
  }
}

void DeviceLog::Run() {
  auto lastFlush = service::Clock::now();
  try {
    while (!stop_) {
      const service::Block block =
          device_->history().ReadFrom(next_, kBlockSamples, kWait);
      // The link before the samples: a gap that ended in this block is
      // seen by the samples that end it.
      Follow(device_->status());
      Take(block);
      next_ = block.next;
      const auto now = service::Clock::now();
      const bool counted =
          settings_.count > 0 && files_.rows() >= settings_.count;
      if (counted || std::chrono::duration<double>(now - lastFlush).count() >=
                         kFlushSeconds) {
        files_.Flush();
        std::lock_guard<std::mutex> lock(mu_);
        progress_.file = files_.currentPath();
        lastFlush = now;
      }
      if (counted) break;
    }
    if (!downReason_.empty() && rows_.any()) {
      files_.Add(rows_.OpenGap(
          Now(), downReason_ + "; the run ended before it was back"));
      std::lock_guard<std::mutex> lock(mu_);
      ++progress_.gaps;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      files_.Close();
    }
  } catch (const LogError& e) {
    std::lock_guard<std::mutex> lock(mu_);
    progress_.error = e.what();
  }
  std::lock_guard<std::mutex> lock(mu_);
  progress_.done = true;
}

}  // namespace tavix::logger
