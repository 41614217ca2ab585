// Which name, unit and conversion each scheduled input gets, and the
// stream's values in those units, nulls where a reading failed.
#include "channel_view.h"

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
  // The page read channel 2 in range 3: the file's name and scale, in the
  // range it is read in, one conversion per reading.
  const host::InputChannel temp = c.For(Input(2, 3));
  EXPECT_EQ(temp.name, "temp");
  EXPECT_EQ(temp.unit, "degC");
  EXPECT_EQ(temp.analog.range, 3);
  EXPECT_EQ(temp.average, 1);
  EXPECT_EQ(temp.scale.table.size(), 3u);
  // A channel the file does not name: ch<C> in millivolts, range 0.
  const host::InputChannel other = c.For(Input(5, std::nullopt));
  EXPECT_EQ(other.name, "ch5");
  EXPECT_EQ(other.unit, "mV");
  EXPECT_EQ(other.decimals, 3);
  EXPECT_EQ(other.analog.range, 0);
  EXPECT_EQ(PanelChannels{}.For(Input(0, 2)).name, "ch0");
}

TEST(PanelChannels, ValuesByChannelWithNullsForFailedReadings) {
  const PanelChannels c = FileOfTwo();
  const std::vector<host::InputChannel> inputs = {c.For(Input(0, 1)),
                                                  c.For(Input(2, 0))};
  service::Block b;
  b.samples.resize(3);
  b.samples[0].analog = {40000, -1};
  b.samples[1].analog = {-2, 13107};
  b.samples[2].analog = {40000};  // a sample of a shorter layout
  const nlohmann::json v = nlohmann::json::parse(ValuesText(b, inputs));
  ASSERT_EQ(v.size(), 2u);
  ASSERT_EQ(v[0].size(), 3u);
  EXPECT_DOUBLE_EQ(v[0][0].get<double>(), *host::InputValue(inputs[0], 40000));
  EXPECT_TRUE(v[0][1].is_null());
  EXPECT_DOUBLE_EQ(v[0][2].get<double>(), v[0][0].get<double>());
  EXPECT_TRUE(v[1][0].is_null());
  EXPECT_DOUBLE_EQ(v[1][1].get<double>(), *host::InputValue(inputs[1], 13107));
  EXPECT_TRUE(v[1][2].is_null());
  EXPECT_EQ(ValuesText(service::Block{}, {}), "[]");
}

}  // namespace
}  // namespace tavix::panel
