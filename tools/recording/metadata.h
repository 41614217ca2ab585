// The parts of a log's metadata that every format writes the same way.
#pragma once

#include <nlohmann/json.hpp>

#include "recording/record.h"

namespace tavix::recording {

// [{"name": "utc_time", "unit": "ISO 8601"}, ..., {"name": "ai0", "unit":
// "mV"}, {"name": "ai0_error", "unit": "text"}, ...], in file order.
nlohmann::json ColumnsJson(const Layout& layout);
nlohmann::json ToJson(const Gap& gap);
nlohmann::json ToJson(const Event& event);

// Why a run of metadata `now` cannot continue a file of metadata `before`
// (its channels' ranges, units or scales, or another device); empty when
// it can. Each difference is named: "channels[0].range: 1 in the file, 3
// in this run".
std::string AppendMismatch(const nlohmann::json& before,
                           const nlohmann::json& now);
// The run boundary an append writes into the file's events: its start,
// its device and the seq it begins at.
Event AppendedRun(const nlohmann::json& now, std::uint64_t firstSeq);

}  // namespace tavix::recording
