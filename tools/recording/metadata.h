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

}  // namespace tavix::recording
