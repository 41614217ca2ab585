// The files of a log from the broker: each device's input (tavix/<name>/ai/0)
// its own file (DIR/<name>-ai0.csv), each reading written once by the
// ReadingLedger's verdict, a gap record where readings never came, an event
// where the bridge restarted or where a reading was refused. An input whose
// file cannot be written stops; the others go on. Not thread-safe: the
// caller serialises.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logger/bridge_message.h"
#include "logger/reading_ledger.h"
#include "recording/jitter.h"
#include "recording/log_files.h"

namespace tavix::logger {

struct BrokerFilesSettings {
  std::string folder;
  const recording::Format* format = &recording::kCsvFormat;
  recording::Rotation rotation;
  nlohmann::json metadata;  // the run's: tool version, broker, start
  // Inputs with a file open at once: beyond, a new input is stopped as one
  // whose file cannot be written. Set from the open-file limit, keeping
  // kReservedDescriptors for everything else (the broker's socket, a
  // sidecar being replaced, the sanitizers' own pipes).
  std::size_t maxOpenInputs = 4096;
};

inline constexpr std::size_t kReservedDescriptors = 64;

// Gap and event wording, written once.
inline constexpr const char* kRunStartedEvent = "run-started";
// The host a device's bridge runs on, when it was not known as its files
// opened (readings queued for the logger come before the retained info)
// or when it changed.
inline constexpr const char* kHostEvent = "host";
// Readings of this input the ledger did not trust (ReadingLedger's faults).
inline constexpr const char* kRefusedEvent = "refused";
// The bridge publishes the input otherwise (another name, unit or decimals:
// its channel file changed): a file of its own from then on.
inline constexpr const char* kLayoutEvent = "layout-changed";
// Another such event at most this often per input, counting the rest.
inline constexpr double kRefusedEventInterval = 60;
// Readings of devices whose info has not come yet wait for it, at most this
// many (of all devices); further ones are refused.
inline constexpr std::size_t kUnannouncedKept = 20000;

struct BrokerCounts {
  std::uint64_t received = 0;  // readings that arrived
  std::uint64_t written = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t gaps = 0;
  std::uint64_t missing = 0;  // readings the gap records stand for
  // Readings refused, by why.
  std::uint64_t refused = 0;      // of streams over kMaxStreams
  std::uint64_t unannounced = 0;  // of devices whose info never came
  std::uint64_t unknownRun = 0;   // of runs the info never announced
  std::uint64_t badTime = 0;      // dated outside the ledger's window
  std::uint64_t outOfSequence = 0;
  std::uint64_t badName = 0;  // of names no bridge may have (Refuse)
  std::uint64_t stopped = 0;  // of inputs stopped by a write error
  std::uint64_t Refused() const {
    return refused + unannounced + unknownRun + badTime + outOfSequence +
           badName + stopped;
  }
};

class BrokerFiles {
 public:
  explicit BrokerFiles(BrokerFilesSettings settings);
  ~BrokerFiles();

  // `received` is when it came by the log's clock, `monotonic` the logger's
  // seconds since its start then. A file that cannot be written stops its
  // input, with a notice.
  void Take(const BridgeMessage& m, recording::WallClock::time_point received,
            double monotonic);
  // A reading refused before the ledger saw it: a device name no bridge
  // may have.
  void RefuseName() {
    ++counts_.received;
    ++counts_.badName;
  }
  void Flush();
  void Close();

  // What the user should hear (an input stopped, the table full), each once.
  std::vector<std::string> TakeNotices();
  const BrokerCounts& counts() const { return counts_; }
  // From measurement to arrival, as a histogram (target 0).
  recording::JitterSummary latency() const { return latency_.Summary(); }
  std::size_t files() const { return streams_.size(); }
  std::size_t openInputs() const;
  // Inputs stopped by a write error, as "lab1-ai0: why".
  const std::vector<std::string>& stoppedInputs() const { return stopped_; }

 private:
  struct Arrived {
    BridgeMessage m;
    recording::WallClock::time_point received;
    double monotonic = 0;
  };
  struct Stream {
    std::unique_ptr<recording::LogFiles> files;  // none once stopped
    bool millivolts = false;  // the column's unit: mV, else codes or bits
    bool averaged = false;    // min and max columns after the value
    std::string layout;       // what the columns say, to notice a change
    double lastTime = 0;      // the last written reading's measurement
    double lastMonotonic = 0;
    bool haveLast = false;
    std::string device;
    std::string host;  // as the file says
    std::uint64_t refused = 0;
    std::uint64_t refusedReported = 0;
    double refusedEventAt = 0;  // monotonic
  };
  Stream* Open(const std::string& label, const BridgeMessage& m,
               recording::WallClock::time_point received, double monotonic);
  void TakeReading(const Arrived& a);
  void Write(const Arrived& a, const Verdict& v);
  void Refused(const std::string& label, const Arrived& a, const char* fault,
               const std::string& what);
  void Stop(const std::string& label, Stream& s, const std::string& why);

  const BrokerFilesSettings settings_;
  ReadingLedger ledger_;
  std::map<std::string, std::string> hosts_;  // by device, from the info
  std::map<std::string, Stream> streams_;     // by device and column
  std::map<std::string, Arrived> held_;       // by device and column
  std::map<std::string, std::deque<Arrived>> unannounced_;  // by device
  std::size_t unannouncedCount_ = 0;
  std::vector<std::string> notices_;
  std::vector<std::string> stopped_;
  bool fullReported_ = false;
  BrokerCounts counts_;
  recording::Jitter latency_{0};
};

}  // namespace tavix::logger
