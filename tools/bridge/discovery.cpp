#include "discovery.h"

#include <nlohmann/json.hpp>

#include "argument_ranges.h"

namespace tavix::bridge {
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

}  // namespace

std::vector<Message> DiscoveryMessages(const Topics& topics,
                                       const DiscoveryPlan& plan,
                                       const std::string& prefix) {
  const std::string node = "tavix_" + Id(topics.name());
  const json device{{"identifiers", json::array({node})},
                    {"name", "Tavix " + topics.name()},
                    {"manufacturer", "Tavix"}};
  std::vector<Message> out;
  auto add = [&](const char* component, const std::string& object,
                 const std::string& name, json config) {
    config["name"] = name;
    config["unique_id"] = node + "_" + object;
    config["device"] = device;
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

  for (const service::AnalogChannel& a : plan.sampling.analog) {
    const std::string ch = std::to_string(a.channel);
    json c{{"state_topic", topics.AnalogInput(a.channel)},
           {"state_class", "measurement"}};
    if (a.range) {
      c["value_template"] = "{{ value_json.millivolts }}";
      c["unit_of_measurement"] = "mV";
      c["device_class"] = "voltage";
    } else {
      c["value_template"] = "{{ value_json.code }}";
    }
    add("sensor", "ai" + ch, "Analog input " + ch, c);
  }
  if (plan.sampling.digitalInputs) {
    for (int bit = 0; bit < 16; ++bit) {
      const std::string b = std::to_string(bit);
      add("binary_sensor", "di" + b, "Digital input " + b,
          {{"state_topic", topics.DigitalInputs()},
           {"value_template",
            "{{ 'ON' if (value_json.value | int) | "
            "bitwise_and(" +
                std::to_string(1 << bit) + ") else 'OFF' }}"}});
    }
  }
  add("number", "do", "Digital outputs",
      {{"command_topic", topics.base() + "/set/do"},
       {"command_template", "{\"value\": {{ value | int }}}"},
       {"min", host::kOutputsRange.lo},
       {"max", host::kOutputsRange.hi},
       {"mode", "box"}});
  for (int ch : plan.analogOutputs) {
    const std::string c = std::to_string(ch);
    add("number", "da" + c, "Analog output " + c,
        {{"command_topic", topics.base() + "/set/da/" + c},
         {"command_template", "{\"value\": {{ value | int }}}"},
         {"min", host::kValueRange.lo},
         {"max", host::kValueRange.hi},
         {"mode", "slider"}});
  }
  return out;
}

}  // namespace tavix::bridge
