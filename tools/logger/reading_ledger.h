// Which of the bridges' readings have been written, per device and topic:
// a reading that comes twice (quality of service 1 after a reconnection)
// is written once, a bridge that restarted starts a new run, and a gap in
// `seq` is reported with its cause when the bridge said one. What the
// ledger cannot trust moves nothing: a run the bridge's retained info never
// announced, a time far from the log's clock, a seq that leaves the run's
// sequence and is not confirmed by the reading after it. No MQTT and no
// file here: the caller feeds what arrives and acts on the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::logger {

// Why readings are missing, as a gap record's reason starts.
inline constexpr const char* kCauseDropped = "dropped";  // the queue was full
inline constexpr const char* kCauseBridgeOffline = "bridge-offline";
inline constexpr const char* kCauseDeviceOffline = "device-offline";
inline constexpr const char* kCauseUnknown = "lost";

// Why a reading was refused, as the summary and the events name it.
inline constexpr const char* kFaultRun = "unknown-run";      // never announced
inline constexpr const char* kFaultTime = "time-outside";    // of the window
inline constexpr const char* kFaultSeq = "out-of-sequence";  // unconfirmed

// Streams (device and topic) followed at once, and devices whose info is
// kept; readings of further ones are refused, so a flood of invented names
// cannot exhaust memory.
inline constexpr std::size_t kMaxStreams = 4096;
// Runs remembered: per stream the ended ones, to recognise their late
// repeats; per device the announced ones (a bridge restarted with its
// spool publishes its earlier runs' readings after its new info, which
// names them).
inline constexpr std::size_t kEndedRunsKept = 4;
inline constexpr std::size_t kAnnouncedRunsKept = 8;
// A reading's time of measurement may be this far behind the log's clock
// (readings a spool kept while the broker was away) or ahead of it (the
// bridge's clock is not the log's), in seconds.
inline constexpr double kTimeBehindMax = 366.0 * 86400;
inline constexpr double kTimeAheadMax = 300;
// A seq at most this far below the run's last is a repeat: what was in
// flight when a connection broke (the bridge's window and the broker's).
inline constexpr std::uint64_t kRepeatWindow = 10000;

struct Verdict {
  enum class Kind {
    kWrite,        // a new reading: write it
    kDuplicate,    // seen already (or of a run that has ended): skip it
    kRefused,      // one stream too many: skip it
    kUnannounced,  // no info of its device yet: it may wait for one
    kUntrusted,    // `fault` says why: skip it, count it
    kHeld,         // out of sequence: held until the next reading says
  } kind = Kind::kWrite;
  const char* fault = nullptr;  // kUntrusted
  // The held reading, confirmed by this one (its successor): write it
  // first, with newRun, missing and cause, then this one.
  bool releaseHeld = false;
  // The held reading was not confirmed (this one continued the run as
  // before it): a kFaultSeq, dropped.
  bool heldDropped = false;
  bool newRun = false;          // the first reading of a run after another
  std::string previousRun;      // when newRun
  std::uint64_t missing = 0;    // readings before this one never seen
  const char* cause = nullptr;  // why, when missing > 0
  bool seqBack = false;         // the run's seq went back (confirmed)
};

// One reading as it arrived.
struct Arrival {
  std::string device;
  std::string topic;
  std::string run;
  std::uint64_t seq = 0;
  double time = 0;  // of measurement, seconds since 1970 UTC
  double now = 0;   // the log's clock as it arrived, likewise
};

class ReadingLedger {
 public:
  // The device's info: its run (and those of the readings its spool
  // still holds, oldest first), the count of readings its queue dropped
  // and whether its device is open.
  void OnInfo(const std::string& device, const std::string& run,
              std::uint64_t dropped, bool linkUp,
              const std::vector<std::string>& spooledRuns = {});
  // The device's status topic: `offline` also when its last will fired.
  void OnStatus(const std::string& device, bool online);
  Verdict OnReading(const Arrival& a);
  // Readings held and never confirmed (the run ended): counted as
  // kFaultSeq. Returns how many.
  std::uint64_t DropHeld();

  bool Announced(const std::string& device) const;
  std::uint64_t duplicates() const { return duplicates_; }
  std::uint64_t refused() const { return refused_; }
  std::size_t streams() const { return streams_.size(); }

 private:
  // What the bridge has said of a device, as counts that only grow.
  struct DeviceNews {
    std::uint64_t dropped = 0;
    std::uint64_t offline = 0;     // status `offline` seen
    std::uint64_t deviceLost = 0;  // link seen going down
    bool linkUp = true;
  };
  struct Device {
    DeviceNews news;
    std::deque<std::string> runs;  // announced, the current last
  };
  struct Held {
    std::string run;
    std::uint64_t seq = 0;
    bool newRun = false;  // of another run than the stream's
  };
  struct Stream {
    std::string run;
    std::uint64_t last = 0;  // the highest seq written in this run
    DeviceNews seen;         // the device's news at that reading
    std::deque<std::string> ended;
    std::optional<Held> held;
  };
  static const char* Cause(const DeviceNews& then, const DeviceNews& now);
  Verdict Untrusted(const char* fault);
  Device* Known(const std::string& device);
  void Accept(Stream& s, std::uint64_t from, std::uint64_t seq,
              const DeviceNews& now, Verdict* v);

  std::map<std::string, Device> devices_;
  std::map<std::string, Stream> streams_;  // by topic
  std::uint64_t duplicates_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace tavix::logger
