#include "bridge/discovery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/argument_ranges.h"
#include "service/operations.h"
#include "tavix.h"

namespace tavix::bridge {

using mqtt::Message;

namespace {

using nlohmann::json;

// Home Assistant's node and object ids allow [a-zA-Z0-9_-] only.
std::string Id(const std::string& s) {
  std::string id = s;
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return id;
}

// The units a channel file may spell, as Home Assistant spells them, and
// the sensor device class that takes each.
struct UnitRow {
  const char* file;
  const char* homeAssistant;
  const char* deviceClass;
};
constexpr UnitRow kUnits[] = {
    {"mV", "mV", "voltage"},       {"V", "V", "voltage"},
    {"mA", "mA", "current"},       {"A", "A", "current"},
    {"degC", "°C", "temperature"}, {"°C", "°C", "temperature"},
    {"degF", "°F", "temperature"}, {"°F", "°F", "temperature"},
    {"K", "K", "temperature"},     {"Pa", "Pa", "pressure"},
    {"hPa", "hPa", "pressure"},    {"kPa", "kPa", "pressure"},
    {"bar", "bar", "pressure"},    {"mbar", "mbar", "pressure"},
    {"psi", "psi", "pressure"},    {"W", "W", "power"},
    {"kW", "kW", "power"},         {"Hz", "Hz", "frequency"},
    {"kHz", "kHz", "frequency"},   {"mm", "mm", "distance"},
    {"cm", "cm", "distance"},      {"m", "m", "distance"},
    {"lx", "lx", "illuminance"},
};

// Without a channel file: millivolts to a tenth, codes whole.
constexpr int kMillivoltDecimals = 1;

// A number as a template's text: twelve digits, exact enough to invert a
// scale and free of the binary fraction's noise (99.9998565, not
// 99.99985649999999).
std::string Number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", x);
  return text;
}
double Tidy(double x) { return std::stod(Number(x)); }

// A reading's field, or None (Home Assistant's "unknown") when the
// reading failed and has none.
std::string FieldOrNone(const char* field) {
  const std::string f = std::string("value_json.") + field;
  return "{{ " + f + " if " + f + " is defined else None }}";
}

// The lines to show of `bits`: those the channel file names (`lines`),
// each by its name; all of them, named `fallback` and the bit, when it names
// none.
std::vector<std::pair<int, std::string>> ShownLines(
    const std::vector<host::DigitalLine>& lines, int bits,
    const std::string& fallback) {
  std::vector<std::pair<int, std::string>> shown;
  for (const host::DigitalLine& l : lines) shown.emplace_back(l.bit, l.name);
  for (int bit = 0; lines.empty() && bit < bits; ++bit) {
    shown.emplace_back(bit, fallback + std::to_string(bit));
  }
  return shown;
}

json InputSensor(const Topics& topics, const service::AnalogChannel& a,
                 const host::InputChannel* named) {
  json c{{"state_topic", topics.AnalogInput(a.channel)},
         {"state_class", "measurement"}};
  if (named != nullptr) {
    const HomeAssistantUnit u = HomeAssistantUnitOf(named->unit);
    c["value_template"] = FieldOrNone("value");
    c["unit_of_measurement"] = u.unit;
    if (!u.deviceClass.empty()) c["device_class"] = u.deviceClass;
    c["suggested_display_precision"] = named->decimals;
    if (named->average > 1) {
      // The mean is the state; the conversions' min and max beside it.
      c["json_attributes_topic"] = topics.AnalogInput(a.channel);
      c["json_attributes_template"] =
          "{{ {'min': value_json.min, 'max': value_json.max} | tojson "
          "if value_json.min is defined else '{}' }}";
    }
  } else if (a.range) {
    c["value_template"] = FieldOrNone("millivolts");
    c["unit_of_measurement"] = "mV";
    c["device_class"] = "voltage";
    c["suggested_display_precision"] = kMillivoltDecimals;
  } else {
    c["value_template"] = FieldOrNone("code");
    c["suggested_display_precision"] = 0;
  }
  return c;
}

// An analog output as a number: raw values, or the channel file's unit
// when it gives one; Home Assistant turns a value in the unit into the raw
// value in the command template, so the command topic takes raw values
// either way.
json OutputNumber(const Topics& topics, int channel,
                  const host::OutputChannel* named) {
  const std::string c = std::to_string(channel);
  json j{
      {"command_topic",
       topics.base() + "/" + service::SpecOf(service::Op::kDA).topic.path + c},
      {"state_topic", topics.AnalogOutputState(channel)}};
  // The file's setting goes with every write of its output.
  const std::string setting =
      named ? ", \"setting\": " + std::to_string(named->setting) : "";
  if (named == nullptr || named->unit.empty()) {
    j["command_template"] = "{\"value\": {{ value | int }}" + setting + "}";
    j["value_template"] = "{{ value_json.value }}";
    j["min"] = host::kValueRange.lo;
    j["max"] = host::kValueRange.hi;
    j["step"] = 1;
    j["mode"] = "box";
    return j;
  }
  const host::Scale& s = named->scale;
  const double lo = s.Apply(host::kValueRange.lo);
  const double hi = s.Apply(host::kValueRange.hi);
  j["command_template"] = "{\"value\": {{ ((value | float - " +
                          Number(s.offset) + ") / " + Number(s.gain) +
                          ") | round | int }}" + setting + "}";
  j["value_template"] = "{{ (value_json.value * " + Number(s.gain) + " + " +
                        Number(s.offset) + ") | round(6) }}";
  j["min"] = Tidy(std::min(lo, hi));
  j["max"] = Tidy(std::max(lo, hi));
  // One raw step, as fine as Home Assistant allows (0.001).
  j["step"] = Tidy(std::max(std::fabs(s.gain), 0.001));
  j["unit_of_measurement"] = HomeAssistantUnitOf(named->unit).unit;
  j["mode"] = "slider";
  return j;
}

}  // namespace

HomeAssistantUnit HomeAssistantUnitOf(const std::string& unit) {
  for (const UnitRow& row : kUnits) {
    if (unit == row.file) return {row.homeAssistant, row.deviceClass};
  }
  return {unit, ""};
}

std::vector<Message> DiscoveryMessages(const Topics& topics,
                                       const DiscoveryPlan& plan,
                                       const std::string& prefix,
                                       const DeviceIdentity& identity) {
  const std::string node = "tavix_" + Id(topics.name());
  json device{{"identifiers", json::array({node})},
              {"name", "Tavix " + topics.name()},
              {"manufacturer", "Tavix"},
              {"sw_version", Tavix_Version()}};
  // As the bridge's info topic gives them: decimal numbers.
  if (identity.infoWord) {
    device["model"] = "info word " + std::to_string(*identity.infoWord);
  }
  if (identity.deviceId) {
    device["serial_number"] = std::to_string(*identity.deviceId);
  }
  std::vector<Message> out;
  auto add = [&](const char* component, const std::string& object,
                 const std::string& name, json config) {
    config["name"] = name;
    config["unique_id"] = node + "_" + object;
    config["device"] = device;
    config["origin"] = {{"name", "tavix bridge"}};
    config["availability_topic"] = topics.Status();
    config["payload_available"] = "online";
    config["payload_not_available"] = "offline";
    config["qos"] = 1;
    Message m;
    m.topic = prefix + "/" + component + "/" + node + "/" + object + "/config";
    m.payload = config.dump();
    m.retain = true;
    out.push_back(std::move(m));
  };

  const SamplingPlan& sampling = plan.sampling;
  for (std::size_t i = 0; i < sampling.analog.size(); ++i) {
    const service::AnalogChannel& a = sampling.analog[i];
    const host::InputChannel* named =
        i < sampling.named.size() ? &sampling.named[i] : nullptr;
    const std::string ch = std::to_string(a.channel);
    add("sensor", "ai" + ch, named ? named->name : "Analog input " + ch,
        InputSensor(topics, a, named));
  }
  if (sampling.digitalInputs) {
    for (const auto& [bit, name] :
         ShownLines(plan.channels.digitalInputs, host::kDigitalInputBits,
                    "Digital input ")) {
      add("binary_sensor", "di" + std::to_string(bit), name,
          {{"state_topic", topics.DigitalInputState(bit)},
           {"payload_on", "ON"},
           {"payload_off", "OFF"}});
    }
  }
  for (const auto& [bit, name] :
       ShownLines(plan.channels.digitalOutputs, host::kDigitalOutputBits,
                  "Digital output ")) {
    add("switch", "do" + std::to_string(bit), name,
        {{"command_topic", topics.DigitalOutputCommand(bit)},
         {"state_topic", topics.DigitalOutputState(bit)},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"state_on", "ON"},
         {"state_off", "OFF"}});
  }
  // The file's alarms: a problem while raised, and a button that
  // acknowledges it.
  const service::Alarms alarms = host::AlarmsOf(plan.channels);
  for (const service::AlarmRule& rule : alarms.rules) {
    add("binary_sensor", "alarm_" + rule.name, rule.name,
        {{"state_topic", topics.AlarmState(rule.name)},
         {"value_template",
          "{{ 'ON' if value_json.state in ['active', 'acknowledged'] else "
          "'OFF' }}"},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"device_class", "problem"},
         {"json_attributes_topic", topics.AlarmState(rule.name)}});
    add("button", "ack_" + rule.name, "Acknowledge " + rule.name,
        {{"command_topic", topics.AlarmAck(rule.name)},
         {"payload_press", "{}"}});
  }
  // The file's outputs in its units, then --discovery-da's in raw values.
  std::vector<int> shown;
  for (const host::OutputChannel& o : plan.channels.outputs) {
    shown.push_back(o.channel);
    add("number", "da" + std::to_string(o.channel), o.name,
        OutputNumber(topics, o.channel, &o));
  }
  for (int ch : plan.analogOutputs) {
    if (std::find(shown.begin(), shown.end(), ch) != shown.end()) continue;
    shown.push_back(ch);
    add("number", "da" + std::to_string(ch),
        "Analog output " + std::to_string(ch),
        OutputNumber(topics, ch, nullptr));
  }
  return out;
}

}  // namespace tavix::bridge
