// What the logger writes: rows (one per sweep of a device's inputs), gap
// records (a time without rows, and why) and events (what happened to the
// device's link), each kind laid out once per file by a Layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/time_text.h"

namespace tavix::recording {

using WallClock = std::chrono::system_clock;

// One measured quantity: an analog input, the digital inputs as a number, or
// one named digital line.
struct ValueColumn {
  std::string name;  // "ai0", "di", "pump"
  std::string unit;  // "mV", "code", "bits", "0/1", or the channel file's
  // Whether the column has an error column of its own beside it
  // ("ai0_error"); a named line shares the digital inputs' one.
  bool hasError = true;
  int decimals = -1;  // digits after the point in text; -1: as many as needed
};

// The error column beside a value column, by one naming rule.
std::string ErrorColumnName(const ValueColumn& column);

// Everything a file says about itself besides its rows.
struct Layout {
  std::string device;  // the device's label: "COM3", "ttyUSB0"
  std::vector<ValueColumn> values;
  // The device's identity, the channel settings, the tool's version and
  // whatever else describes the run (metadata.cpp fills it).
  nlohmann::json metadata = nlohmann::json::object();
};

// A value as read: a number, or empty with the reason.
struct Value {
  std::optional<double> number;
  std::string error;  // empty when number is set; "no-reply", "refused"
};

// One sweep of the device's inputs.
struct Row {
  WallClock::time_point utc;
  double monotonic = 0;  // seconds since the logger started
  // Seconds since the previous sweep's start; empty for the first.
  std::optional<double> interval;
  std::uint64_t seq = 0;
  std::vector<Value> values;  // one per Layout::values, in that order
};

// A time in which the device gave no rows, written once it is over (or the
// run ended).
struct Gap {
  WallClock::time_point startUtc, endUtc;
  double startMonotonic = 0, endMonotonic = 0;
  std::string reason;  // "disconnected: the port is gone", "missed"
};

// Something that happened to the device's link.
struct Event {
  WallClock::time_point utc;
  double monotonic = 0;
  std::string kind;    // "reconnected", "identity-changed", "restored"
  std::string detail;  // in words
};

// The fixed columns before the values, each with its unit, in file order.
using FixedColumn = host::NamedColumn;
inline constexpr FixedColumn kUtcColumn = host::kUtcColumn;
inline constexpr FixedColumn kMonotonicColumn = host::kMonotonicColumn;
inline constexpr FixedColumn kIntervalColumn{"interval", "s"};
inline constexpr FixedColumn kSeqColumn{"seq", "count"};
inline constexpr FixedColumn kFixedColumns[] = {kUtcColumn, kMonotonicColumn,
                                                kIntervalColumn, kSeqColumn};
inline constexpr const char* kErrorUnit = "text";

}  // namespace tavix::recording
