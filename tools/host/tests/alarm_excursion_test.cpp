// One raise per real excursion, on the simulated device's waveforms through
// the device service: a noisy input across a limit raises once per
// excursion with a deadband that covers the noise and at every crossing
// without one; an on-delay longer than a spike raises nothing for it, and
// still raises for a longer excursion.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/channels.h"
#include "port_fixture.h"
#include "service/device_service.h"
#include "sim/device.h"
#include "tavix.h"

namespace tavix::host {
namespace {

using namespace std::chrono_literals;

constexpr int kLimitCode = 30000;
constexpr int kNoiseCodes = 2000;  // either way

// Input 0: a sine across the limit with noise; input 1: spikes of 25 ms
// every 400 ms; input 2: a pulse of 500 ms every second.
sim::Config Waveforms() {
  using Shape = sim::AnalogSource::Shape;
  sim::Config cfg;
  cfg.padReplies = true;
  sim::AnalogSource noisy =
      sim::AnalogSource::Wave(Shape::Sine, 1000, 20000, 40000);
  noisy.noise = kNoiseCodes;
  cfg.inputs[0] = noisy;
  sim::AnalogSource spike =
      sim::AnalogSource::Wave(Shape::Pulse, 400, 10000, 50000);
  spike.widthMs = 25;
  cfg.inputs[1] = spike;
  sim::AnalogSource pulse =
      sim::AnalogSource::Wave(Shape::Pulse, 1000, 10000, 50000);
  pulse.widthMs = 500;
  cfg.inputs[2] = pulse;
  return cfg;
}

std::string Mv(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", Tavix_ADV(0, code));
  return text;
}

// The alarms in the order AlarmsOf gives them.
enum : std::size_t { kWithDeadband, kWithout, kSpikeNow, kSpikeDelayed, kLong };

ChannelList File() {
  // A deadband of 6000 codes: more than the noise's 4000 from end to end.
  const std::string limit = Mv(kLimitCode);
  const std::string deadband = std::to_string(Tavix_ADV(0, kLimitCode) -
                                              Tavix_ADV(0, kLimitCode - 6000));
  return ParseChannels(R"({"inputs": [
    {"name": "noisy", "channel": 0, "range": 0, "alarms": [
      {"name": "with_deadband", "above": )" +
                           limit + R"(, "deadband": )" + deadband + R"(},
      {"name": "without", "above": )" +
                           limit + R"(}]},
    {"name": "spiky", "channel": 1, "range": 0, "alarms": [
      {"name": "spike_now", "above": )" +
                           limit + R"(},
      {"name": "spike_delayed", "above": )" +
                           limit + R"(, "on_delay": 0.15}]},
    {"name": "long", "channel": 2, "range": 0, "alarms": [
      {"name": "long_delayed", "above": )" +
                           limit + R"(, "on_delay": 0.15}]}
    ]})",
                       "test");
}

using AlarmExcursionTest = testing::PortDir;

TEST_F(AlarmExcursionTest, OneRaisePerRealExcursion) {
  sim::Device sim(Waveforms());
  const std::string path = sim.Link(dir(), 5);
  const ChannelList list = File();

  // What the service evaluated, and the events it made of it.
  std::mutex mu;
  std::vector<service::Sample> seen;
  std::map<std::size_t, int> raises;
  service::Options o;
  o.alarms = AlarmsOf(list);
  auto read = o.alarms.read;
  o.alarms.read = [&, read](const std::vector<service::AnalogChannel>& layout,
                            const service::Sample& s,
                            std::vector<std::optional<double>>& values) {
    read(layout, s, values);
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(s);
  };
  o.onEvent = [&](const service::Event& e) {
    if (e.kind != service::EventKind::kAlarm) return;
    std::lock_guard<std::mutex> lock(mu);
    if (e.alarm.state == service::AlarmState::kActive) ++raises[e.alarm.index];
  };
  {
    service::DeviceService s(
        {"sim", [path] { return Tavix_ComIniPath(path.c_str(), 115200); }, {}},
        o);
    service::Schedule schedule;
    schedule.analog = SweepChannels(list.inputs);
    schedule.digitalInputs = false;
    s.SetSchedule(schedule);
    // Two and a half periods of the sine and a spike caught, however slow
    // the sweeps (input 1's conversion is the sweep's second).
    const auto deadline = service::Clock::now() + 60s;
    bool spikeSeen = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        for (const service::Sample& sample : seen) {
          spikeSeen = spikeSeen || (sample.analog.size() > 1 &&
                                    sample.analog[1] > kLimitCode);
        }
        if (spikeSeen && seen.size() > 10 &&
            seen.back().time - seen.front().time > 2.6) {
          break;
        }
      }
      ASSERT_LT(service::Clock::now(), deadline) << seen.size() << " samples";
      std::this_thread::sleep_for(20ms);
    }
  }  // stopped: every sample seen has been evaluated

  // Each input's excursions as the samples show them: crossings of the
  // limit, and groups of readings over it (a real excursion of these
  // waveforms lasts under 500 ms, and 300 ms or more lie between two).
  const double limit = Tavix_ADV(0, kLimitCode);
  struct Counted {
    int crossings = 0;
    int excursions = 0;
    double longest = 0;  // seconds, of one group
  };
  Counted counted[3];
  for (std::size_t in = 0; in < 3; ++in) {
    bool over = false;
    double groupStart = -1, lastOver = -1;
    for (const service::Sample& s : seen) {
      const auto r = ReadingsOf(list.inputs, s.analog);
      ASSERT_TRUE(r[in].value.has_value()) << "a failed reading at " << s.time;
      const bool now = r[in].value->mean > limit;
      if (now && !over) ++counted[in].crossings;
      if (now) {
        if (lastOver < 0 || s.time - lastOver > 0.25) {
          ++counted[in].excursions;
          groupStart = s.time;
        }
        lastOver = s.time;
        counted[in].longest =
            std::max(counted[in].longest, s.time - groupStart);
      }
      over = now;
    }
  }
  SCOPED_TRACE(std::to_string(seen.size()) + " samples over " +
               std::to_string(seen.back().time - seen.front().time) + " s");
  // The noise really crossed the limit more often than the sine did.
  EXPECT_GE(counted[0].excursions, 2);
  EXPECT_GT(counted[0].crossings, counted[0].excursions);
  EXPECT_EQ(raises[kWithDeadband], counted[0].excursions);
  EXPECT_EQ(raises[kWithout], counted[0].crossings);

  // Spikes: each seen one raises without a delay, none with it.
  EXPECT_GE(counted[1].excursions, 1);
  EXPECT_LT(counted[1].longest, 0.15);
  EXPECT_EQ(raises[kSpikeNow], counted[1].excursions);
  EXPECT_EQ(raises[kSpikeDelayed], 0);
  // A longer excursion still raises with the delay.
  EXPECT_GE(raises[kLong], 1);
  EXPECT_LE(raises[kLong], counted[2].excursions);
}

}  // namespace
}  // namespace tavix::host
