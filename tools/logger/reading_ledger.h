// Which of the bridges' readings have been written, per device and topic:
// a reading that comes twice (quality of service 1 after a reconnection)
// is written once, a bridge that restarted starts a new run, and a gap in
// `seq` is reported with its cause when the bridge said one. No MQTT and no
// file here: the caller feeds what arrives and acts on the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace tavix::logger {

// Why readings are missing, as a gap record's reason starts.
inline constexpr const char* kCauseDropped = "dropped";  // the queue was full
inline constexpr const char* kCauseBridgeOffline = "bridge-offline";
inline constexpr const char* kCauseDeviceOffline = "device-offline";
inline constexpr const char* kCauseUnknown = "lost";

// Streams (device and topic) followed at once; readings of further ones
// are refused, so a flood of invented names cannot exhaust memory.
inline constexpr std::size_t kMaxStreams = 4096;
// Ended runs remembered per stream, to recognise their late repeats.
inline constexpr std::size_t kEndedRunsKept = 4;

struct Verdict {
  enum class Kind {
    kWrite,      // a new reading: write it
    kDuplicate,  // seen already (or of a run that has ended): skip it
    kRefused,    // one stream too many: skip it
  } kind = Kind::kWrite;
  bool newRun = false;          // the first reading of a run after another
  std::string previousRun;      // when newRun
  std::uint64_t missing = 0;    // readings before this one never seen
  const char* cause = nullptr;  // why, when missing > 0
};

class ReadingLedger {
 public:
  // The device's info: the count of readings its queue dropped and
  // whether its device is open.
  void OnInfo(const std::string& device, std::uint64_t dropped, bool linkUp);
  // The device's status topic: `offline` also when its last will fired.
  void OnStatus(const std::string& device, bool online);
  Verdict OnReading(const std::string& device, const std::string& topic,
                    const std::string& run, std::uint64_t seq);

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
  struct Stream {
    std::string run;
    std::uint64_t last = 0;  // the highest seq written in this run
    DeviceNews seen;         // the device's news at that reading
    std::deque<std::string> ended;
  };
  static const char* Cause(const DeviceNews& then, const DeviceNews& now);

  std::map<std::string, DeviceNews> devices_;
  std::map<std::string, Stream> streams_;  // by topic
  std::uint64_t duplicates_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace tavix::logger
