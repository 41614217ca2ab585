// Home Assistant's MQTT discovery: retained configuration messages under
// <prefix>/<component>/<node>/<object>/config that make the device's inputs
// and outputs appear there without configuration.
#pragma once

#include <string>
#include <vector>

#include "channels.h"
#include "message.h"
#include "plan.h"
#include "topics.h"

namespace tavix::bridge {

// What the bridge publishes and accepts for one device, as discovery shows it.
struct DiscoveryPlan {
  SamplingPlan sampling;           // the inputs whose readings it publishes
  host::ChannelList channels;      // the channel file's, if one is given
  std::vector<int> analogOutputs;  // channels shown as number entities
};

inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

std::vector<Message> DiscoveryMessages(const Topics& topics,
                                       const DiscoveryPlan& plan,
                                       const std::string& prefix);

}  // namespace tavix::bridge
