// A channel file's inputs on the broker: the sweeps the host layer lays out
// for them (an input that averages is read that many times) and readings
// that carry the value in the unit beside the code (channels.h).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "bridge/plan.h"
#include "host/channels.h"

namespace tavix::bridge {

// The conversions the service takes in each sweep: the plan's inputs, a
// named one `average` times in a row (host::SweepChannels).
std::vector<service::AnalogChannel> Conversions(const SamplingPlan& plan);

// A sweep's codes (laid out as Conversions() reads them) as one reading per
// input of the plan; `value` only for the inputs a channel file names.
std::vector<host::InputReading> SplitSweep(
    const SamplingPlan& plan, const std::vector<std::int32_t>& codes);

// Adds "name", "unit", "value", "decimals", and "min" and "max" for an
// input that averages, to a reading's payload.
void AddInputValue(nlohmann::json& payload, const host::InputChannel& in,
                   const host::InputSummary& value);

}  // namespace tavix::bridge
