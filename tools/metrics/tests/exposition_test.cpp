/*
 * Pins the exact text of the exposition format, from single values and escapes up to whole
 * families and histograms. The Exposition tests append to one object and compare its whole text,
 * so line order, spacing and label order count as well as the numbers.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::metrics {
namespace {

// 0.1 + 0.2 needs 17 digits to read back as the same double, while 0.001 must stay short: the text
// is as long as the value needs. 1e12 is still written out in full.
TEST(FormatValue, WritesWhatTheFormatReads) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-3, "-3"},
      {1e12, "1000000000000"},
      {0.001, "0.001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.value), c.text) << c.text;
  }
}

// A double quote is escaped in a label, which stands in quotes, but not in help text. Backslash
// and newline are escaped in both, and UTF-8 bytes pass unchanged.
TEST(Escapes, LabelsAndHelpEscapeWhatTheFormatSays) {
  const struct {
    const char* in;
    const char* label;
    const char* help;
  } cases[] = {
      {"plain-name_1.2", "plain-name_1.2", "plain-name_1.2"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"°C", "°C", "°C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLabel(c.in), c.label) << c.in;
    EXPECT_EQ(EscapeHelp(c.in), c.help) << c.in;
  }
}

TEST(Exposition, FamiliesAndSamples) {
  Exposition e;
  e.Family("tavix_device_up", "1 while\nit answers", Type::kGauge);
  e.Sample("tavix_device_up", {{"device", "ttyUSB0"}}, 1.0);
  e.Family("tavix_x_total", "Counted", Type::kCounter);
  // The largest 64-bit count. As a double it would round to 18446744073709551616, so integers must
  // not pass through one.
  e.Sample("tavix_x_total", {}, std::uint64_t{18446744073709551615u});
  e.Sample("tavix_x_total", {{"a", "1"}, {"b", "q\""}}, 0.5);
  EXPECT_EQ(e.text(),
            "# HELP tavix_device_up 1 while\\nit answers\n"
            "# TYPE tavix_device_up gauge\n"
            "tavix_device_up{device=\"ttyUSB0\"} 1\n"
            "# HELP tavix_x_total Counted\n"
            "# TYPE tavix_x_total counter\n"
            "tavix_x_total 18446744073709551615\n"
            "tavix_x_total{a=\"1\",b=\"q\\\"\"} 0.5\n");
}

TEST(Exposition, HistogramBucketsAreCumulativeUpToInf) {
  Exposition e;
  // The counts are per bucket, one more than the bounds, the last for values above 1. They add up
  // as 2, 2+0=2, 2+3=5 and 5+4=9, and the total 9 is also the _count.
  e.Histogram("t_seconds", {{"device", "d"}}, {0.001, 0.01, 1}, {2, 0, 3, 4},
              5.25);
  EXPECT_EQ(e.text(),
            "t_seconds_bucket{device=\"d\",le=\"0.001\"} 2\n"
            "t_seconds_bucket{device=\"d\",le=\"0.01\"} 2\n"
            "t_seconds_bucket{device=\"d\",le=\"1\"} 5\n"
            "t_seconds_bucket{device=\"d\",le=\"+Inf\"} 9\n"
            "t_seconds_sum{device=\"d\"} 5.25\n"
            "t_seconds_count{device=\"d\"} 9\n");
}

}  // namespace
}  // namespace tavix::metrics
