// Home Assistant's discovery messages: one device, entities on the topics
// the bridge publishes and subscribes to, names and units from the channel
// file. test_discovery.py checks them against Home Assistant's schemas.
#include "bridge/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tavix.h"

namespace tavix::bridge {

using mqtt::Message;

namespace {

using nlohmann::json;

// The configurations by "<component>/<object>".
std::map<std::string, json> Configs(const std::vector<Message>& ms,
                                    const std::string& prefix,
                                    const std::string& node) {
  // Checks the form of each topic and strips it to the key: with prefix "ha" and node
  // "tavix_lab_1", ha/sensor/tavix_lab_1/ai0/config becomes "sensor/ai0".
  std::map<std::string, json> out;
  for (const Message& m : ms) {
    EXPECT_TRUE(m.retain) << m.topic;
    const std::string head = prefix + "/";
    EXPECT_EQ(m.topic.rfind(head, 0), 0u) << m.topic;
    const std::string rest = m.topic.substr(head.size());  // c/node/obj/config
    const auto slash = rest.find('/');
    const std::string component = rest.substr(0, slash);
    EXPECT_EQ(rest.substr(slash + 1, node.size() + 1), node + "/") << m.topic;
    // The object is what remains after the component, the node, their two slashes and the 7
    // characters of "/config". In sensor/tavix_d/ai2/config (25 characters) the slash is at 6 and
    // the node has 7, so the object starts at 15 and is 25 - 6 - 7 - 2 - 7 = 3 long.
    const std::string object = rest.substr(
        slash + node.size() + 2, rest.size() - slash - node.size() - 2 - 7);
    EXPECT_EQ(rest.substr(rest.size() - 7), "/config");
    // Broken JSON throws and fails the test. Two messages for one entity fold into one entry, so
    // the sizes checked later count entities, not messages.
    out[component + "/" + object] = json::parse(m.payload);
  }
  return out;
}

TEST(Discovery, EntitiesPointAtTheDevicesTopics) {
  DiscoveryPlan plan;
  // The two inputs differ in their channel and last field: channel 0 has a 1 there and is
  // announced in mV, channel 5 has none and gets neither unit nor device class.
  plan.sampling.analog = {{0, 0, false, 1, 1}, {5, 0, false, 1, std::nullopt}};
  plan.sampling.digitalInputs = true;
  plan.analogOutputs = {2};
  const Topics t("lab 1");  // a name Home Assistant's ids cannot hold
  // Only the ids replace the space by an underscore; the topics keep the device's name as it is.
  const auto configs =
      Configs(DiscoveryMessages(t, plan, "ha", {}), "ha", "tavix_lab_1");
  // 2 inputs, 16 digital inputs, 8 digital outputs, 1 analog output.
  ASSERT_EQ(configs.size(), 2u + 16u + 8u + 1u);
  // Before the device answered its entry names no model or serial.
  const json& device = configs.begin()->second["device"];
  EXPECT_FALSE(device.contains("model"));
  EXPECT_FALSE(device.contains("serial_number"));
  EXPECT_EQ(device["sw_version"], Tavix_Version());
  for (const auto& [key, j] : configs) {
    SCOPED_TRACE(key);
    EXPECT_EQ(j["availability_topic"], t.Status());
    // Each entity carries the whole device block, and the blocks must be equal for Home Assistant
    // to show one device.
    EXPECT_EQ(j["device"], configs.begin()->second["device"]);
    EXPECT_EQ(j["unique_id"].get<std::string>().find(' '), std::string::npos);
    // rfind from position 0 tests for a prefix; the added slash keeps a longer device name from
    // matching.
    EXPECT_EQ(j["state_topic"].get<std::string>().rfind(t.base() + "/", 0), 0u);
    // Only entities that can be set have a command topic, and the parser must recognise it as this
    // device's, or a switch in Home Assistant would do nothing.
    if (j.contains("command_topic")) {
      const auto p = t.ParseCommand(j["command_topic"].get<std::string>());
      EXPECT_TRUE(p.ours);
    }
  }
  const json& mv = configs.at("sensor/ai0");
  EXPECT_EQ(mv["state_topic"], t.AnalogInput(0));
  EXPECT_EQ(mv["unit_of_measurement"], "mV");
  EXPECT_EQ(mv["device_class"], "voltage");
  EXPECT_EQ(mv["suggested_display_precision"], 1);
  EXPECT_EQ(mv["state_class"], "measurement");
  const json& codes = configs.at("sensor/ai5");
  EXPECT_FALSE(codes.contains("unit_of_measurement"));
  EXPECT_FALSE(codes.contains("device_class"));
  EXPECT_EQ(configs.at("switch/do7")["command_topic"], t.base() + "/set/do/7");
  EXPECT_EQ(configs.at("switch/do7")["state_topic"], t.base() + "/state/do/7");
  EXPECT_EQ(configs.at("binary_sensor/di15")["state_topic"],
            t.base() + "/state/di/15");
  const json& da = configs.at("number/da2");
  EXPECT_EQ(da["command_topic"], t.base() + "/set/da/2");
  EXPECT_EQ(da["state_topic"], t.base() + "/state/da/2");
  // Without a channel file the output is shown raw, over the full 16 bits.
  EXPECT_EQ(da["min"], 0);
  EXPECT_EQ(da["max"], 65535);
}

TEST(Discovery, NamesAndUnitsFromTheChannelFile) {
  const host::ChannelList list = host::ParseChannels(
      R"({"inputs": [
           {"name": "oil_temp", "channel": 2, "range": 0, "unit": "degC",
            "decimals": 1, "average": 4},
           {"name": "level", "channel": 1, "range": 1, "unit": "%"}],
          "outputs": [{"name": "valve", "channel": 3, "unit": "%",
                       "setting": 5, "scale": {"gain": -0.01, "offset": 100}}],
          "digital_inputs": [{"name": "door", "bit": 4}],
          "digital_outputs": [{"name": "pump", "bit": 1}]})",
      "test.json");
  DiscoveryPlan plan;
  plan.sampling = PlanOfChannels(list);
  // Switches on the sampling of all 16 inputs, yet only bit 4 is announced, because the file names
  // that one alone.
  plan.sampling.digitalInputs = true;
  plan.channels = list;
  plan.analogOutputs = {3, 0};  // 3 is the file's: shown once, in its unit
  const auto configs =
      Configs(DiscoveryMessages(Topics("d"), plan, "p", {}), "p", "tavix_d");
  // 2 inputs, the file's digital input and output, 2 analog outputs.
  ASSERT_EQ(configs.size(), 2u + 1u + 1u + 2u);
  const json& temp = configs.at("sensor/ai2");
  EXPECT_EQ(temp["name"], "oil_temp");
  EXPECT_EQ(temp["unit_of_measurement"], "°C");
  EXPECT_EQ(temp["device_class"], "temperature");
  EXPECT_EQ(temp["suggested_display_precision"], 1);
  EXPECT_EQ(temp["json_attributes_topic"], "tavix/d/ai/2");
  const json& level = configs.at("sensor/ai1");
  EXPECT_EQ(level["unit_of_measurement"], "%");
  EXPECT_FALSE(level.contains("device_class"));  // several classes take %
  // The file gives `level` no `decimals`; 3 is what it gets then.
  EXPECT_EQ(level["suggested_display_precision"], 3);
  EXPECT_FALSE(level.contains("json_attributes_topic"));
  EXPECT_EQ(configs.at("binary_sensor/di4")["name"], "door");
  EXPECT_EQ(configs.count("binary_sensor/di5"), 0u);  // named by none
  EXPECT_EQ(configs.at("switch/do1")["name"], "pump");
  EXPECT_EQ(configs.count("switch/do0"), 0u);
  const json& valve = configs.at("number/da3");
  EXPECT_EQ(valve["name"], "valve");
  EXPECT_EQ(valve["unit_of_measurement"], "%");
  // A falling scale: raw 0 is 100 %, raw 65535 is 100 - 655.35 %.
  EXPECT_DOUBLE_EQ(valve["max"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(valve["min"].get<double>(), 100 - 655.35);
  // The step is one raw count in the file's unit, positive although the gain is -0.01.
  EXPECT_DOUBLE_EQ(valve["step"].get<double>(), 0.01);
  // Home Assistant sends only a value, so the file's setting has to be part of the template to
  // reach the device with each command.
  EXPECT_NE(valve["command_template"].get<std::string>().find("\"setting\": 5"),
            std::string::npos);
  // Output 0 is not in the file and therefore keeps the raw range.
  EXPECT_EQ(configs.at("number/da0")["max"], 65535);
}

TEST(Discovery, TheDeviceEntryCarriesItsIdentity) {
  DiscoveryPlan plan;
  plan.sampling.digitalInputs = true;
  // A file that names digital outputs only: every digital input is shown.
  plan.channels = host::ParseChannels(
      R"({"inputs": [], "digital_outputs": [{"name": "lamp", "bit": 7}]})",
      "test.json");
  const auto configs =
      Configs(DiscoveryMessages(Topics("d"), plan, "p", {0x1234, 0x0100}), "p",
              "tavix_d");
  // 16 inputs and one switch: naming bits limits only their own direction, so the single named
  // output hides the other seven but no input.
  ASSERT_EQ(configs.size(), 16u + 1u);
  EXPECT_EQ(configs.at("switch/do7")["name"], "lamp");
  EXPECT_EQ(configs.at("binary_sensor/di15")["name"], "Digital input 15");
  for (const auto& [key, j] : configs) {
    SCOPED_TRACE(key);
    // Both identity words are shown in decimal: 0x1234 is 4660 and 0x0100 is 256. The serial
    // number is a string, not a JSON number.
    EXPECT_EQ(j["device"]["serial_number"], "4660");
    EXPECT_EQ(j["device"]["model"], "info word 256");
    EXPECT_EQ(j["device"]["sw_version"], Tavix_Version());
  }
}

// A unit the table knows gets a device class, and degC also a new spelling; any other passes
// through unchanged with an empty class.
TEST(Discovery, UnitsAsHomeAssistantSpellsThem) {
  struct Case {
    const char* unit;
    const char* shown;
    const char* deviceClass;
  };
  for (const Case& c :
       {Case{"degC", "°C", "temperature"}, Case{"V", "V", "voltage"},
        Case{"kPa", "kPa", "pressure"}, Case{"%", "%", ""},
        Case{"rpm", "rpm", ""}}) {
    const HomeAssistantUnit u = HomeAssistantUnitOf(c.unit);
    EXPECT_EQ(u.unit, c.shown) << c.unit;
    EXPECT_EQ(u.deviceClass, c.deviceClass) << c.unit;
  }
}

}  // namespace
}  // namespace tavix::bridge
