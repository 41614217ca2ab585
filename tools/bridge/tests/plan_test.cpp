// Sampling plans from the command line and from a plan file.
#include "plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

namespace tavix::bridge {
namespace {

TEST(Plans, AnalogInputs) {
  struct Case {
    const char* option;
    int channel;
    std::optional<int> range;  // none: codes only
    int setting, count;
  };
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
  for (const char* bad : {"", "x", "256", "-1", "0:4", "0:1:256", "0:1:0:101",
                          "0:1:2:3:4", "0:1x"}) {
    EXPECT_THROW(ParseAnalogInput(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(ParseInterval(0.25).count(), 250000);
  for (double bad : {-0.001, 86400.5, std::nan(""),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(ParseInterval(bad), std::invalid_argument) << bad;
  }
}

TEST(Plans, PlanFileOverridesPerDevice) {
  const std::string path = ::testing::TempDir() + "/plan.json";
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
  EXPECT_EQ(b.analog[0].channel, 7);
  EXPECT_FALSE(b.digitalInputs);
  EXPECT_EQ(b.interval.count(), 1500000);

  for (const char* bad :
       {"[]", "{\"a\": 1}", "{\"a\": {\"ai\": [3]}}", "{\"a\": {\"rate\": 1}}",
        "{\"a\": {\"ai\": [\"x\"]}}", "{"}) {
    std::ofstream(path) << bad;
    EXPECT_THROW(LoadPlanFile(path, fallback), std::runtime_error) << bad;
  }
  EXPECT_THROW(LoadPlanFile(path + ".missing", fallback), std::runtime_error);
}

}  // namespace
}  // namespace tavix::bridge
