/*
 * Picks the conversions for a plan and turns their codes back into one reading per input;
 * Conversions() and SplitSweep() must branch on plan.named alike, or codes land on the wrong
 * inputs.
 */
#include "input_values.h"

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
    // A short sweep leaves the inputs without a code at TAVIX_ERR_LINK; codes beyond the plan are
    // ignored.
    out.push_back({i < codes.size() ? codes[i] : TAVIX_ERR_LINK, {}});
  }
  return out;
}

void AddInputValue(nlohmann::json& payload, const host::InputChannel& in,
                   const host::InputSummary& value) {
  payload["name"] = in.name;
  payload["unit"] = in.unit;
  payload["value"] = value.mean;
  payload["decimals"] = in.decimals;
  if (in.average > 1) {
    payload["min"] = value.min;
    payload["max"] = value.max;
  }
}

}  // namespace tavix::bridge
