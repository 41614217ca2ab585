// The files of a log from the broker: each device's input (tavix/<name>/ai/0)
// its own file (DIR/<name>-ai0.csv), each reading written once by the
// ReadingLedger's verdict, a gap record where readings never came, an event
// where the bridge restarted. Not thread-safe: the caller serialises.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bridge_message.h"
#include "jitter.h"
#include "log_files.h"
#include "reading_ledger.h"

namespace tavix::logger {

struct BrokerFilesSettings {
  std::string folder;
  const recording::Format* format = &recording::kCsvFormat;
  recording::Rotation rotation;
  nlohmann::json metadata;  // the run's: tool version, broker, start
};

// Gap and event wording, written once.
inline constexpr const char* kRunStartedEvent = "run-started";
// The host a device's bridge runs on, when it was not known as its files
// opened (readings queued for the logger come before the retained info)
// or when it changed.
inline constexpr const char* kHostEvent = "host";

struct BrokerCounts {
  std::uint64_t received = 0;  // readings that arrived
  std::uint64_t written = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t gaps = 0;
  std::uint64_t missing = 0;  // readings the gap records stand for
  std::uint64_t refused = 0;  // of streams over kMaxStreams
};

class BrokerFiles {
 public:
  explicit BrokerFiles(BrokerFilesSettings settings);
  ~BrokerFiles();

  // `received` is when it came, `monotonic` the logger's seconds since its
  // start then. Throws LogError when a file cannot be written.
  void Take(const BridgeMessage& m, recording::WallClock::time_point received,
            double monotonic);
  void Flush();
  void Close();

  const BrokerCounts& counts() const { return counts_; }
  // From measurement to arrival, as a histogram (target 0).
  recording::JitterSummary latency() const { return latency_.Summary(); }
  std::size_t files() const { return streams_.size(); }

 private:
  struct Stream {
    std::unique_ptr<recording::LogFiles> files;
    bool millivolts = false;  // the column's unit: mV, else codes or bits
    double lastTime = 0;      // the last written reading's measurement
    double lastMonotonic = 0;
    bool haveLast = false;
    std::string device;
    std::string host;  // as the file says
  };
  Stream& Open(const BridgeMessage& m,
               recording::WallClock::time_point received);

  const BrokerFilesSettings settings_;
  ReadingLedger ledger_;
  std::map<std::string, std::string> hosts_;  // by device, from the info
  std::map<std::string, Stream> streams_;     // by device and column
  BrokerCounts counts_;
  recording::Jitter latency_{0};
};

}  // namespace tavix::logger
