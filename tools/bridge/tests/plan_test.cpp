// Sampling plans from the command line and from a plan file.
#include "bridge/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

#include "bridge/input_values.h"
#include "bridge/payload.h"
#include "host/exit_codes.h"
#include "tavix.h"

namespace tavix::bridge {
namespace {

TEST(Plans, AnalogInputs) {
  struct Case {
    const char* option;
    int channel;
    std::optional<int> range;  // none: codes only
    int setting, count;
  };
  // The fields are channel, range, setting and count. Left out, the setting is 0 and the count 1.
  // In "1::5" the empty second field leaves the range unset while the 5 still lands in the
  // setting; 0x85 shows that hexadecimal is taken.
  const Case good[] = {
      {"0", 0, {}, 0, 1},
      {"2:3", 2, 3, 0, 1},
      {"4:1:0x85:10", 4, 1, 0x85, 10},
      {"1::5", 1, {}, 5, 1},
      {"255:0:255:100", 255, 0, 255, 100},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.option);
    const service::AnalogChannel a = ParseAnalogInput(c.option);
    EXPECT_EQ(a.channel, c.channel);
    EXPECT_EQ(a.range, c.range);
    EXPECT_EQ(a.setting, c.setting);
    EXPECT_EQ(a.count, c.count);
  }
  // Most of these sit one past a limit: channel 256, range 4, setting 256, count 101. The others
  // are an empty text, a fifth field and trailing characters, which must not be dropped silently.
  for (const char* bad : {"", "x", "256", "-1", "0:4", "0:1:256", "0:1:0:101",
                          "0:1:2:3:4", "0:1x"}) {
    EXPECT_THROW(ParseAnalogInput(bad), std::invalid_argument) << bad;
  }
  // CHANNEL[:RANGE] is the host layer's --channel: the same messages.
  for (const char* bad : {"300", "0:4", "x:1"}) {
    std::string host;
    try {
      host::ParseChannelSpec("--ai", bad);
    } catch (const host::Error& e) {
      host = e.message;
    }
    try {
      ParseAnalogInput(bad);
      // Without this line a spec that parses would skip the catch block and the comparison in it,
      // and the loop would pass.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), host) << bad;
    }
  }
  // Seconds become whole microseconds: 0.25 s is 250000.
  EXPECT_EQ(ParseInterval(0.25).count(), 250000);
  // NaN needs its own case because it compares false with both a lower and an upper bound, so a
  // plain "too small or too large" test lets it through.
  for (double bad : {-0.001, 86400.5, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(ParseInterval(bad), std::invalid_argument) << bad;
  }
}

TEST(Plans, PlanFileOverridesPerDevice) {
  const std::string path = ::testing::TempDir() + "/plan.json";
  // The stream is a temporary, destroyed at the end of the statement. That closes and flushes the
  // file before LoadPlanFile opens it.
  std::ofstream(path) << R"({"a": {"ai": ["1:2"]}, "b": {"di": false,
                              "interval": 1.5}})";
  SamplingPlan fallback;
  fallback.analog = {ParseAnalogInput("7")};
  fallback.digitalInputs = true;
  const auto plans = LoadPlanFile(path, fallback);
  ASSERT_EQ(plans.size(), 2u);
  const SamplingPlan& a = plans.at("a");
  ASSERT_EQ(a.analog.size(), 1u);
  EXPECT_EQ(a.analog[0].channel, 1);
  EXPECT_EQ(a.analog[0].range, 2);
  EXPECT_TRUE(a.digitalInputs);  // kept from the command line
  const SamplingPlan& b = plans.at("b");
  // Device b names no "ai", so it keeps channel 7 from the fallback, while its explicit false
  // beats the fallback's true.
  EXPECT_EQ(b.analog[0].channel, 7);
  EXPECT_FALSE(b.digitalInputs);
  EXPECT_EQ(b.interval.count(), 1500000);

  // In order: a top level that is no object, a device that is no object, an input that is no
  // string, an unknown key, an input that does not parse, channel 1 given twice, and JSON cut
  // short.
  for (const char* bad :
       {"[]", "{\"a\": 1}", "{\"a\": {\"ai\": [3]}}", "{\"a\": {\"rate\": 1}}",
        "{\"a\": {\"ai\": [\"x\"]}}", "{\"a\": {\"ai\": [\"1\", \"1:2\"]}}",
        "{"}) {
    std::ofstream(path) << bad;
    // ParseAnalogInput throws std::invalid_argument, which is not a std::runtime_error, so the
    // loader has to turn the error for "x" into its own kind.
    EXPECT_THROW(LoadPlanFile(path, fallback), std::runtime_error) << bad;
  }
  EXPECT_THROW(LoadPlanFile(path + ".missing", fallback), std::runtime_error);
}

// A channel file's inputs: each averaged one read `average` times a sweep
// (the host layer's layout), its reading the mean, min and max in the unit.
TEST(Plans, ChannelFileInputsAverageOnTheHost) {
  const host::ChannelList list = host::ParseChannels(
      R"({"inputs": [
           {"name": "level", "channel": 3, "range": 1, "unit": "%",
            "scale": {"gain": 0.01, "offset": -5}, "decimals": 1,
            "average": 3},
           {"name": "raw", "channel": 0, "range": 0}]})",
      "test.json");
  SamplingPlan fallback = PlanOfChannels(list);
  ASSERT_EQ(fallback.analog.size(), 2u);
  EXPECT_EQ(fallback.analog[0], list.inputs[0].analog);
  const auto conversions = Conversions(fallback);
  // "level" is read three times and "raw" once, 3 + 1 = 4. The repeats of an input stand together,
  // so index 2 is still channel 3 and index 3 is channel 0.
  ASSERT_EQ(conversions.size(), 4u);
  EXPECT_EQ(conversions[2].channel, 3);
  EXPECT_EQ(conversions[3].channel, 0);

  // SplitSweep has to cut the codes in the order Conversions laid them out: the first three belong
  // to "level", the last to "raw".
  const std::vector<std::int32_t> sweep = {1000, 3000, 2000, 500};
  const auto readings = SplitSweep(fallback, sweep);
  ASSERT_EQ(readings.size(), 2u);
  // The mean of the codes: (1000 + 3000 + 2000) / 3 = 2000.
  EXPECT_EQ(readings[0].code, 2000);
  // The expected value in the unit: the code becomes a voltage by range 1, then gain and offset
  // apply.
  const auto level = [](int code) { return 0.01 * Tavix_ADV(1, code) - 5; };
  ASSERT_TRUE(readings[0].value.has_value());
  EXPECT_DOUBLE_EQ(readings[0].value->mean,
                   (level(1000) + level(3000) + level(2000)) / 3);
  EXPECT_DOUBLE_EQ(readings[0].value->min, level(1000));
  EXPECT_DOUBLE_EQ(readings[0].value->max, level(3000));

  Reading r;
  r.range = 1;
  r.reply.result = readings[0].code;
  // The reading points into the plan, so `fallback` must outlive `r` and its `named` list must not
  // change while `r` is in use.
  r.input = &fallback.named[0];
  r.value = readings[0].value;
  const auto j = ReadingPayload(r, 1);
  EXPECT_EQ(j["name"], "level");
  EXPECT_EQ(j["unit"], "%");
  EXPECT_EQ(j["decimals"], 1);
  EXPECT_DOUBLE_EQ(j["value"].get<double>(), readings[0].value->mean);
  EXPECT_DOUBLE_EQ(j["min"].get<double>(), level(1000));
  EXPECT_EQ(j["code"], 2000);
  r.input = &fallback.named[1];  // no averaging: no min and max
  r.value = readings[1].value;
  EXPECT_FALSE(ReadingPayload(r, 2).contains("min"));

  // Without a file: one conversion per input, codes as they came.
  SamplingPlan plain;
  plain.analog = {ParseAnalogInput("1:2"), ParseAnalogInput("4")};
  EXPECT_EQ(Conversions(plain), plain.analog);
  // An error code passes through the split unchanged, so a failed conversion stays visible in its
  // own reading and the one beside it keeps its code.
  const auto codes = SplitSweep(plain, {7, TAVIX_ERR_REFUSED});
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, 7);
  EXPECT_FALSE(codes[0].value.has_value());
  EXPECT_EQ(codes[1].code, TAVIX_ERR_REFUSED);

  // A plan file's "ai" replaces the file's inputs: codes and mV only.
  const std::string path = ::testing::TempDir() + "/plan-named.json";
  std::ofstream(path) << R"({"a": {"ai": ["1:2"]}})";
  const auto plans = LoadPlanFile(path, fallback);
  // Names kept here would describe inputs that are no longer sampled. With them goes the
  // averaging, so one input makes one conversion.
  EXPECT_TRUE(plans.at("a").named.empty());
  EXPECT_EQ(Conversions(plans.at("a")).size(), 1u);
}

}  // namespace
}  // namespace tavix::bridge
