// Which name, unit, conversion and averaging each scheduled input gets, and
// the stream's readings in those units, nulls where a reading failed.
#include "panel/channel_view.h"

#include <gtest/gtest.h>

namespace tavix::panel {
namespace {

PanelChannels FileOfTwo() {
  return {host::ParseChannels(R"({"inputs": [
      {"name": "level", "channel": 0, "range": 1, "unit": "%",
       "scale": {"gain": 0.0125, "offset": -25}, "decimals": 2},
      {"name": "temp", "channel": 2, "range": 0, "unit": "degC",
       "scale": {"table": [[500, -20], [1500, 10], [2500, 45]]},
       "average": 8}]})",
                              "test.json"),
          true};
}

service::AnalogChannel Input(int channel, std::optional<int> range) {
  service::AnalogChannel a;
  a.channel = channel;
  a.range = range;
  return a;
}

TEST(PanelChannels, TheFilesInputByChannelInTheSchedulesRange) {
  const PanelChannels c = FileOfTwo();
  // The page read channel 2 in range 3: the file's name, scale and
  // averaging, in the range it is read in.
  const host::InputChannel temp = c.For(Input(2, 3));
  EXPECT_EQ(temp.name, "temp");
  EXPECT_EQ(temp.unit, "degC");
  EXPECT_EQ(temp.analog.range, 3);
  EXPECT_EQ(temp.average, 8);
  EXPECT_EQ(temp.scale.table.size(), 3u);
  // A channel the file does not name: ch<C> in millivolts, range 0.
  const host::InputChannel other = c.For(Input(5, std::nullopt));
  EXPECT_EQ(other.name, "ch5");
  EXPECT_EQ(other.unit, "mV");
  EXPECT_EQ(other.decimals, 3);
  EXPECT_EQ(other.analog.range, 0);
  EXPECT_EQ(PanelChannels{}.For(Input(0, 2)).name, "ch0");
}

TEST(PanelChannels, AScheduleAveragesWhereItConvertsAnInputNTimesInARow) {
  const PanelChannels c = FileOfTwo();
  const std::vector<host::InputChannel> file = c.list.inputs;
  struct Case {
    std::vector<service::AnalogChannel> analog;
    std::vector<int> channels, averages;
  };
  std::vector<service::AnalogChannel> sweep = host::SweepChannels(file);
  std::vector<service::AnalogChannel> twice = sweep;
  twice.insert(twice.end(), sweep.begin() + 1, sweep.end());
  std::vector<service::AnalogChannel> short3(3, Input(2, 0));
  std::vector<service::AnalogChannel> otherRange = sweep;
  otherRange[8] = Input(2, 1);  // the eighth conversion is another reading
  const Case cases[] = {
      {sweep, {0, 2}, {1, 8}},  // the file's own schedule
      {twice, {0, 2, 2}, {1, 8, 8}},
      {short3, {2, 2, 2}, {1, 1, 1}},
      {otherRange, {0, 2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {{}, {}, {}},
  };
  for (const Case& k : cases) {
    service::Schedule s;
    s.analog = k.analog;
    std::vector<int> channels, averages;
    for (const host::InputChannel& in : c.For(s)) {
      channels.push_back(in.analog.channel);
      averages.push_back(in.average);
    }
    EXPECT_EQ(channels, k.channels);
    EXPECT_EQ(averages, k.averages);
  }
  service::Schedule s;
  s.analog = sweep;
  EXPECT_EQ(host::SweepChannels(c.For(s)), sweep);
}

TEST(PanelChannels, ReadingsByInputWithNullsForFailedReadings) {
  const PanelChannels c = FileOfTwo();
  std::vector<host::InputChannel> inputs = {c.For(Input(0, 1)),
                                            c.For(Input(2, 0))};
  inputs[1].average = 1;
  service::Block b;
  b.samples.resize(3);
  b.samples[0].analog = {40000, -1};
  b.samples[1].analog = {-2, 13107};
  b.samples[2].analog = {40000};  // a sample of a shorter layout
  const auto members = [](const std::string& text) {
    return nlohmann::json::parse("{" + text + "}");
  };
  const nlohmann::json j = members(ReadingsText(b, inputs));
  EXPECT_FALSE(j.contains("min"));  // no input averages
  const nlohmann::json& v = j.at("values");
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(v[0].size(), 3u);
  EXPECT_DOUBLE_EQ(v[0][0].get<double>(), *host::InputValue(inputs[0], 40000));
  EXPECT_TRUE(v[0][1].is_null());
  EXPECT_DOUBLE_EQ(v[0][2].get<double>(), v[0][0].get<double>());
  EXPECT_TRUE(v[1][0].is_null());
  EXPECT_DOUBLE_EQ(v[1][1].get<double>(), *host::InputValue(inputs[1], 13107));
  EXPECT_TRUE(v[1][2].is_null());
  EXPECT_EQ(members(ReadingsText(service::Block{}, {})),
            nlohmann::json({{"values", nlohmann::json::array()}}));

  // Channel 2 averaging three conversions: their mean, min and max, and
  // one failed conversion fails the reading.
  inputs[1].average = 3;
  service::Block a;
  a.samples.resize(2);
  a.samples[0].analog = {40000, 13107, 19661, 26214};
  a.samples[1].analog = {40000, 13107, -2, 26214};
  const nlohmann::json k = members(ReadingsText(a, inputs));
  const auto unit = [&](int code) {
    return *host::InputValue(inputs[1], code);
  };
  EXPECT_DOUBLE_EQ(k["values"][1][0].get<double>(),
                   (unit(13107) + unit(19661) + unit(26214)) / 3);
  EXPECT_DOUBLE_EQ(k["min"][1][0].get<double>(), unit(13107));
  EXPECT_DOUBLE_EQ(k["max"][1][0].get<double>(), unit(26214));
  EXPECT_TRUE(k["values"][1][1].is_null());
  EXPECT_TRUE(k["max"][1][1].is_null());
  EXPECT_TRUE(k["min"][0].is_null());  // channel 0 does not average
  EXPECT_DOUBLE_EQ(k["values"][0][1].get<double>(), v[0][0].get<double>());
}

}  // namespace
}  // namespace tavix::panel
