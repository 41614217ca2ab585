// Home Assistant's MQTT discovery: retained configuration messages under
// <prefix>/<component>/<node>/<object>/config that make the device's inputs
// and outputs appear there without configuration: a sensor per analog
// input, a binary sensor per digital input, a switch per digital output (only
// the lines the channel file names, when it names any of that kind), a
// number per analog output, a problem binary sensor and an acknowledging
// button per alarm of the channel file, all of one device (its model the
// info word, its software version Tavix_Version, its serial number the
// device id, once the device has answered), available while the device's
// status is online.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/plan.h"
#include "bridge/topics.h"
#include "host/channels.h"
#include "mqtt/message.h"

namespace tavix::bridge {

// What the bridge publishes and accepts for one device, as discovery shows it.
struct DiscoveryPlan {
  SamplingPlan sampling;           // the inputs whose readings it publishes
  host::ChannelList channels;      // the channel file's, if one is given
  std::vector<int> analogOutputs;  // --discovery-da; the file's are shown too
};

// What the device said of itself (Tavix_Info); empty before it answered.
struct DeviceIdentity {
  std::optional<int> deviceId;
  std::optional<int> infoWord;
};

inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

// Home Assistant's spelling of a unit and the sensor device class that
// takes it ("degC" is "°C", a temperature); no class for a unit that none
// takes (such as "%", which several do).
struct HomeAssistantUnit {
  std::string unit;
  std::string deviceClass;  // empty: none
};
HomeAssistantUnit HomeAssistantUnitOf(const std::string& unit);

std::vector<mqtt::Message> DiscoveryMessages(const Topics& topics,
                                             const DiscoveryPlan& plan,
                                             const std::string& prefix,
                                             const DeviceIdentity& identity);

}  // namespace tavix::bridge
