// A device's sampling plan from the command line or a plan file: which
// analog inputs with which setting and range, the digital inputs, how often.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "discovery.h"

namespace tavix::bridge {

struct SamplingPlan {
  std::vector<service::AnalogChannel> analog;
  bool digitalInputs = false;
  std::chrono::microseconds interval{100000};  // zero: as fast as it answers
};

// CHANNEL[:RANGE[:SETTING[:COUNT]]], e.g. "0", "2:3", "4:1:0x85:10"; an
// empty RANGE ("1::5") means codes only. Throws std::invalid_argument.
service::AnalogChannel ParseAnalogInput(const std::string& option);

// Seconds between sweeps, 0..86400. Throws std::invalid_argument.
std::chrono::microseconds ParseInterval(double seconds);

// A plan file: {"<device name>": {"ai": ["0:1", "3"], "di": true,
// "interval": 0.1}, ...}; a device it does not name keeps `fallback`, and
// a key left out keeps the fallback's value. Throws std::runtime_error.
std::map<std::string, SamplingPlan> LoadPlanFile(const std::string& path,
                                                 const SamplingPlan& fallback);

}  // namespace tavix::bridge
