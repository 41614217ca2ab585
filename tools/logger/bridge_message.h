// What a message of a bridge's topics says (docs/bridge.md), read from its
// topic and JSON payload: a reading, a device's info or its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix::logger {

// A payload longer than this is no bridge's and is ignored.
inline constexpr std::size_t kBridgeMessageMaxBytes = 4096;
// An absence's reason is cut to this many bytes, as gap records' are.
inline constexpr std::size_t kAwayReasonMax = 200;

struct BridgeMessage {
  enum class Kind { kReading, kInfo, kStatus } kind = Kind::kReading;
  std::string device;  // the <name> of tavix/<name>/...
  std::string column;  // a reading's: "ai0", "di"
  // A reading's.
  std::string run;
  std::uint64_t seq = 0;
  double time = 0;  // of measurement, seconds since 1970 UTC
  std::optional<double> millivolts;
  std::optional<double> code;  // the code, or the digital inputs' value
  std::string error;           // "no-reply", "refused", "offline"
  // A channel file's input, as the bridge names it.
  struct Named {
    std::string name;  // "line_pressure"
    std::string unit;  // "bar"
    int decimals = 3;
    std::optional<double> value;     // in the unit
    std::optional<double> min, max;  // of an averaged input
    bool averaged = false;           // min and max are given
  };
  std::optional<Named> named;
  // The device's absence before this reading, as the bridge saw it.
  struct Away {
    double start = 0, end = 0;  // seconds since 1970 UTC
    std::string reason;         // at most kAwayReasonMax bytes
  };
  std::optional<Away> away;
  // An info's.
  std::string host;
  std::uint64_t dropped = 0;
  bool linkUp = true;
  std::vector<std::string> spooledRuns;  // oldest first
  // A status's.
  bool online = true;
};

// Nothing for a topic that is none of these, or a payload that does not
// read as the bridge writes it.
std::optional<BridgeMessage> ReadBridgeMessage(const std::string& topic,
                                               const std::string& payload);

}  // namespace tavix::logger
