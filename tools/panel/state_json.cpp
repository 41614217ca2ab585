// The device model as the panel's JSON: what the page's switches, sliders
// and boxes start from.
#include "panel/api.h"

namespace tavix::panel {
namespace {

using nlohmann::json;

// {"value": v, "time": t}, or null when never observed.
json Seen(const service::Reported& r) {
  if (!r.known()) return nullptr;
  return {{"value", r.value}, {"time", r.time}};
}

// The three views are independent: each is null until it has been observed, so a commanded value
// can stand beside a null read_back.
json OutputJson(const service::Output& o) {
  return {{"read_back", Seen(o.readBack)},
          {"commanded", Seen(o.commanded)},
          {"loaded", Seen(o.loaded)}};
}

}  // namespace

// Channels and addresses are numbers in the model but JSON keys are strings, so channel 2 is found
// under "2". Each map starts as json::object(), because a default json with no entries added would
// come out as null instead of {}.
json ToJson(const service::DeviceState& s) {
  json analogOutputs = json::object();
  for (const auto& [channel, o] : s.analogOutputs) {
    json j = OutputJson(o);
    j["setting"] = o.setting;
    analogOutputs[std::to_string(channel)] = j;
  }
  json analogInputs = json::object();
  for (const auto& [channel, r] : s.analogInputs) {
    analogInputs[std::to_string(channel)] = Seen(r);
  }
  json eeprom = json::object();
  for (const auto& [address, r] : s.eeprom) {
    eeprom[std::to_string(address)] = Seen(r);
  }
  const service::Failure& f = s.lastFailure;
  // A negative time stands for "has not happened" and becomes null. Both arms of each choice are
  // wrapped in json because nullptr and a number or an object share no common type.
  return {{"seq", s.seq},
          {"device_id", Seen(s.deviceId)},
          {"info_word", Seen(s.infoWord)},
          {"digital_outputs", OutputJson(s.digitalOutputs)},
          {"analog_outputs", analogOutputs},
          {"digital_inputs", Seen(s.digitalInputs)},
          {"analog_inputs", analogInputs},
          {"eeprom", eeprom},
          {"last_calibration",
           s.lastCalibration < 0 ? json(nullptr) : json(s.lastCalibration)},
          {"last_failure",
           f.time < 0 ? json(nullptr)
                      : json{{"what", f.what},
                             {"outcome", service::OutcomeName(f.outcome)},
                             {"time", f.time}}}};
}

json ToJson(const service::ChangeBlock& block) {
  json changes = json::array();
  for (const service::Change& c : block.changes) {
    json j = {{"seq", c.seq},
              {"kind", service::ChangeName(c.kind)},
              {"time", c.time}};
    // Other kinds carry only seq, kind and time. An event has a time of its own beside the
    // change's; a failure's time is the change's.
    if (c.kind == service::Change::Kind::kEvent) {
      j["event"] = {{"kind", service::EventName(c.event.kind)},
                    {"text", c.event.text},
                    {"time", c.event.time}};
    } else if (c.kind == service::Change::Kind::kFailure) {
      j["failure"] = {{"what", c.failure.what},
                      {"outcome", service::OutcomeName(c.failure.outcome)}};
    }
    changes.push_back(std::move(j));
  }
  json out = {{"next", block.next},
              {"missed", block.missed},
              {"changes", std::move(changes)}};
  // Without a snapshot the key is left out, not set to null, so a reader has to test for its
  // presence.
  if (block.snapshot) out["state"] = ToJson(*block.snapshot);
  return out;
}

}  // namespace tavix::panel
