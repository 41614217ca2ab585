// The panel's JSON: requests read and checked against the library's
// argument ranges (tavix_limits.h), the service's state and samples written
// out. The same JSON serves the page and scripts (docs/panel.md).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "service/device_service.h"

namespace tavix::panel {

// A request the panel cannot carry out as it stands; the message says why.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// {"op": "da", "channel": 0, "setting": 0, "value": 40000}: the op by its
// service name (service::OpName) and the fields that op takes, no others.
service::Command ParseCommand(const nlohmann::json& body);
// {"analog": [{"channel": 0, "setting": 0, "flag": false, "count": 1,
//  "range": 0}, ...], "digital_inputs": true, "interval_ms": 0}
service::Schedule ParseSchedule(const nlohmann::json& body);
// A request body as JSON; throws BadRequest for anything but an object.
nlohmann::json ParseBody(const std::string& body);
// A non-negative integer query parameter, or `fallback` when absent.
long long QueryNumber(const std::string& text, const char* name, long long lo,
                      long long hi);

nlohmann::json ToJson(const service::Status& status);
// The device as it last reported itself (state_json.cpp): each value as
// {"value", "time"} or null, outputs with "read_back", "commanded" and
// "loaded", maps keyed by channel or address.
nlohmann::json ToJson(const service::DeviceState& state);
// The model's changes after a seq: {"next", "missed", "changes": [{"seq",
// "kind", "time"} with "event" or "failure" where they have one], and
// "state" when the reader fell behind}.
nlohmann::json ToJson(const service::ChangeBlock& block);
nlohmann::json ToJson(const service::Schedule& schedule);
nlohmann::json ToJson(const service::Result& result, const service::Command& c);
// Per scheduled channel, the millivolts (Tavix_ADV) of code 0 and of code
// 65535 in its range: the page scales codes linearly between them.
nlohmann::json Scale(const service::Schedule& schedule);
// The library's argument ranges, for the page's input fields.
nlohmann::json Limits();

// Buckets by column: "start", "samples", and per channel "min", "max",
// "last" (null where a bucket holds no valid reading).
nlohmann::json ToJson(const std::vector<service::Bucket>& buckets,
                      std::size_t channels);

// The HTTP status for a command's outcome: 200 for ok, else 502 (no reply),
// 409 (refused), 503 (not open, stopped).
int HttpStatus(service::Outcome outcome);
// The outcome in words, for the page and the error body.
std::string Explain(service::Outcome outcome, const service::Command& c,
                    const std::string& device);

}  // namespace tavix::panel
