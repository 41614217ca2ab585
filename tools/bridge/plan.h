// A device's sampling plan from the command line or a plan file: which
// analog inputs with which setting and range, the digital inputs, how often.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "host/channels.h"
#include "service/device_service.h"

namespace tavix::bridge {

struct SamplingPlan {
  std::vector<service::AnalogChannel> analog;
  // The channel file's inputs, one per entry of `analog` and in its order:
  // how each is named, converted and averaged. Empty without a file.
  std::vector<host::InputChannel> named;
  bool digitalInputs = false;
  std::chrono::microseconds interval{100000};  // zero: as fast as it answers
};

// CHANNEL[:RANGE[:SETTING[:COUNT]]], e.g. "0", "2:3", "4:1:0x85:10"; an
// empty RANGE ("1::5") means codes only. CHANNEL[:RANGE] is read as every
// front end's --channel is. Throws std::invalid_argument.
service::AnalogChannel ParseAnalogInput(const std::string& option);

// The plan of a channel file's inputs (named, in the file's order).
SamplingPlan PlanOfChannels(const host::ChannelList& channels);

// Refuses a plan that samples one analog channel twice: the bridge names
// an input's topic and its Home Assistant unique_id by its channel alone.
// Throws std::invalid_argument.
void CheckDistinctChannels(const SamplingPlan& p);

// Seconds between sweeps, 0..86400. Throws std::invalid_argument.
std::chrono::microseconds ParseInterval(double seconds);

// A plan file: {"<device name>": {"ai": ["0:1", "3"], "di": true,
// "interval": 0.1}, ...}; a device it does not name keeps `fallback`, and
// a key left out keeps the fallback's value ("ai" replaces a channel
// file's inputs too). Throws std::runtime_error.
std::map<std::string, SamplingPlan> LoadPlanFile(const std::string& path,
                                                 const SamplingPlan& fallback);

}  // namespace tavix::bridge
