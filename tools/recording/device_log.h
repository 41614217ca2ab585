// One device's log: a thread that takes the samples of the device's
// service as they come, writes them as rows to the device's files, writes
// the device model's events (disconnected, reconnected, restored,
// identity-changed) as they were reported, marks where the device was gone
// with a gap record, and flushes at least twice a second.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/log_files.h"
#include "recording/sample_rows.h"
#include "service/device_service.h"

namespace tavix::recording {

struct DeviceLogSettings {
  Channels channels;
  double interval = 0;      // seconds asked for, for the jitter
  std::uint64_t count = 0;  // rows to write; 0: until stopped
  // The logger's time (seconds from its start) at which the run ends: a
  // sample taken then or later is not written. 0: until stopped.
  double until = 0;
  OutputPlan output;
  Layout layout;
  TimeBase time;
  // The service's first sample to take (a service that ran before the log
  // started: the panel). Samples taken before the logger's time 0 are left
  // out; `seq` counts from the first row.
  std::uint64_t from = 0;
};

// What describes a run of device `s` in its files' metadata: the tool's
// version, the start, the port, the identity of `status`, the interval and
// the channels.
nlohmann::json RunMetadata(const service::DeviceService& s,
                           const service::Status& status,
                           const Channels& channels, double interval,
                           WallClock::time_point start);

// What the status line and the summary show.
struct Progress {
  std::uint64_t rows = 0;
  std::uint64_t gaps = 0;
  std::uint64_t events = 0;
  std::string file;
  std::vector<std::string> files;  // every file so far, the current last
  std::uint64_t bytes = 0;         // in them together (HDF5: uncompressed)
  std::string connection;          // the device's link in words
  bool done = false;               // --count or the end time reached, or failed
  std::string error;               // a write that failed: the run stops
};

class DeviceLog {
 public:
  // Creates the first file (throws LogError) and starts the thread.
  DeviceLog(service::DeviceService* device, DeviceLogSettings settings);
  // Stops the thread and closes the files, as Stop() does.
  ~DeviceLog();
  DeviceLog(const DeviceLog&) = delete;
  DeviceLog& operator=(const DeviceLog&) = delete;

  // Writes what has come, closes the files (recording the jitter).
  void Stop();
  Progress progress() const;
  JitterSummary jitter() const;
  const std::vector<std::string>& paths() const { return files_.paths(); }

 private:
  void Run();
  void Take(const service::Block& block);
  void ReadEvents();
  void ApplyEvents(std::optional<double> until);  // service time
  void Apply(const service::Event& event);
  void Note(double time, const std::string& kind, const std::string& detail);
  double Now() const;

  service::DeviceService* device_;
  const DeviceLogSettings settings_;
  Jitter jitter_;  // the thread's until it ends
  SampleRows rows_;
  LogFiles files_;

  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Progress progress_;

  // The thread's.
  std::uint64_t next_;
  std::uint64_t nextChange_ = 0;  // the model's, from the start
  std::optional<std::uint64_t> firstSeq_;
  std::deque<service::Event> events_;  // read, not yet applied
  std::string downReason_;             // non-empty while the device is gone
  double downAt_ = 0;                  // logger time of the disconnection
  bool ended_ = false;                 // a sample at or after `until` came

  std::thread thread_;  // last: starts once the above exist
};

}  // namespace tavix::recording
