/*
 * Turns a sampling plan into the conversions of one sweep, and the sweep's codes back into one
 * reading per input. Both directions test plan.named the same way, so codes match the order they
 * were asked for.
 */
#include "bridge/input_values.h"

#include "mqtt/bridge_wire.h"
#include "tavix.h"

namespace tavix::bridge {

std::vector<service::AnalogChannel> Conversions(const SamplingPlan& plan) {
  return plan.named.empty() ? plan.analog : host::SweepChannels(plan.named);
}

std::vector<host::InputReading> SplitSweep(
    const SamplingPlan& plan, const std::vector<std::int32_t>& codes) {
  if (!plan.named.empty()) return host::ReadingsOf(plan.named, codes);
  std::vector<host::InputReading> out;
  for (std::size_t i = 0; i < plan.analog.size(); ++i) {
    // A sweep that came back short still gives a reading per input, the missing ones carrying
    // TAVIX_ERR_LINK.
    out.push_back({i < codes.size() ? codes[i] : TAVIX_ERR_LINK, {}});
  }
  return out;
}

void AddInputValue(nlohmann::json& payload, const host::InputChannel& in,
                   const host::InputSummary& value) {
  namespace wire = mqtt::wire;
  payload[wire::kName] = in.name;
  payload[wire::kUnit] = in.unit;
  payload[wire::kValue] = value.mean;
  payload[wire::kDecimals] = in.decimals;
  // A single conversion has no spread to show.
  if (in.average > 1) {
    payload[wire::kMin] = value.min;
    payload[wire::kMax] = value.max;
  }
}

}  // namespace tavix::bridge
