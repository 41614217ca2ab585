/*
 * Checks the text the registry writes for a server's connections and for a device that cannot be
 * opened. The second test runs a real DeviceService with an opener that fails, waits until its
 * status says gone, then renders a registry holding that device and one callback. The wait has to
 * come first, as the scrape shows the state at that moment.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavix::metrics {
namespace {

using namespace std::chrono_literals;

TEST(WriteConnections, CountsAndReasons) {
  Exposition e;
  // A reason with a count of 0 is still written, so its series exists before the first refusal.
  WriteConnections(e, "tavix_x", {3, 7, {{"full", 1}, {"allow", 0}}});
  EXPECT_EQ(e.text(),
            "# HELP tavix_x_clients Connections open\n"
            "# TYPE tavix_x_clients gauge\n"
            "tavix_x_clients 3\n"
            "# HELP tavix_x_connections_total Connections accepted\n"
            "# TYPE tavix_x_connections_total counter\n"
            "tavix_x_connections_total 7\n"
            "# HELP tavix_x_refused_connections_total Connections refused at "
            "once or closed for a fault, by why\n"
            "# TYPE tavix_x_refused_connections_total counter\n"
            "tavix_x_refused_connections_total{reason=\"full\"} 1\n"
            "tavix_x_refused_connections_total{reason=\"allow\"} 0\n");
}

// A device whose port never opens: its link shows gone, its alarm unknown,
// and no input appears, as none was read.
TEST(Registry, ADeviceThatIsGone) {
  // The alarm gives no severity here, and the text expected below says medium: that is the
  // default.
  const host::ChannelList list = host::ParseChannels(
      R"({"inputs": [{"name": "tank", "channel": 0, "range": 0,
          "alarms": [{"name": "tank_high", "above": 80}]}]})",
      "test");
  service::Options options;
  options.alarms = host::AlarmsOf(list);
  // A short interval keeps the repeated open attempts quick.
  options.reopenInterval = 20ms;
  service::DeviceService s({"COM9", [] { return TAVIX_NO_PORT; }, nullptr},
                           options);
  service::Schedule schedule;
  schedule.analog = host::SweepChannels(list.inputs);
  s.SetSchedule(schedule);
  service::Status st = s.status();
  // Passing the generation last seen lets a change since then count as news. The loop is bounded:
  // 100 rounds of 100 ms, about ten seconds, after which the checks below fail instead of the test
  // hanging.
  for (int i = 0; i < 100 && st.connection != service::Connection::kGone; ++i) {
    st = s.WaitForChange(st.generation, 100ms);
  }
  // Declared after the service, so it is destroyed before it: the registry keeps a bare pointer to
  // the service.
  Registry r;
  r.AddDevice({"COM9", &s, list.inputs});
  r.AddOwn([](Exposition& e) {
    e.Family("tavix_own", "Own", Type::kGauge);
    e.Sample("tavix_own", {}, 1.0);
  });
  const std::string text = r.Render();
  // Looked for one by one, as the scrape holds other lines too. The closing newline makes the
  // value match in full: "0\n" does not match 0.5.
  for (const char* line : {
           "tavix_device_up{device=\"COM9\"} 0\n",
           "tavix_device_connection{device=\"COM9\",state=\"gone\"} 1\n",
           "tavix_device_connection{device=\"COM9\",state=\"up\"} 0\n",
           "tavix_device_exchanges_total{device=\"COM9\"} 0\n",
           "tavix_device_exchange_seconds_bucket{device=\"COM9\",le=\"+Inf\"} "
           "0\n",
           "tavix_device_queued_commands{device=\"COM9\"} 0\n",
           "tavix_alarm_state{device=\"COM9\",alarm=\"tank_high\","
           "severity=\"medium\",state=\"unknown\"} 1\n",
           "tavix_own 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // The device was added with its input, so a missing sample must leave the family out rather than
  // show a made-up value.
  EXPECT_EQ(text.find("tavix_input_"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavix::metrics
