// A device's log against the simulated device through its service: the
// device model's events written as the service reported them, and a power
// cycle as a gap with the outputs restored after it.
#include "recording/device_log.h"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "port_fixture.h"
#include "recording/tests/support.h"
#include "sim/device.h"

namespace tavix::recording {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kPort = 5;

class DeviceLogTest : public tavix::testing::PortDir {
 protected:
  void StartSim() {
    sim_.reset();
    sim::Config cfg;
    cfg.padReplies = true;
    sim_.emplace(cfg);
    sim_->Link(dir(), kPort);
  }
  // Unplugged until the service has seen it go, power-cycled (its outputs
  // back to 0) and plugged in again: the same device, or one that now
  // answers with device id `id`.
  void PowerCycle(service::DeviceService& s, std::uint16_t id) {
    sim_->Unplug();
    WaitFor(s, [](const service::Status& st) {
      return st.connection == service::Connection::kGone;
    });
    sim_->PowerCycle();
    sim_->Plug(id);
  }
  template <typename Done>
  static void WaitFor(const service::DeviceService& s, Done done) {
    service::Status st = s.status();
    const auto deadline = service::Clock::now() + 30s;
    while (!done(st) && service::Clock::now() < deadline) {
      st = s.WaitForChange(st.generation, 200ms);
    }
    ASSERT_TRUE(done(st)) << st.connectionText;
  }
  static void WaitFor(const DeviceLog& log, bool (*done)(const Progress&)) {
    const auto deadline = service::Clock::now() + 30s;
    while (!done(log.progress()) && service::Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(done(log.progress()));
  }

  std::optional<sim::Device> sim_;
  test::TempDir out_;
};

// The device comes back power-cycled, with its outputs at 0: the same
// device gets them back, another one is left alone. Either way the
// file holds the events as the service reported them and one gap.
TEST_F(DeviceLogTest, APowerCycleIsAGapAndTheServicesEventsAsReported) {
  const struct {
    std::uint16_t id;  // of the device that comes back
    const char* last;  // event
    const char* says;  // in its detail
    int outputs;       // the device's digital outputs at the end
  } cases[] = {
      {1, "restored", "wrote back the digital outputs 0xA5", 0xA5},
      {2, "identity-changed", "another device answers on COM5 (id 2)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    StartSim();
    service::Options o;
    o.reopenInterval = 50ms;
    service::DeviceService s(
        {"COM5", [] { return Tavix_ComIni(kPort, 115200); }, nullptr}, o);
    service::Schedule schedule;
    schedule.analog = {service::AnalogChannel{}};  // channel 0, codes
    schedule.digitalInputs = false;
    schedule.interval = 10ms;
    s.SetSchedule(schedule);
    WaitFor(s, [](const service::Status& st) {
      return st.connection == service::Connection::kUp;
    });
    service::Command set;
    set.op = service::Op::kDO;
    set.value = 0xA5;
    ASSERT_EQ(s.Submit(set).get().outcome, service::Outcome::kOk);
    // Before the log: its events are not the file's.
    PowerCycle(s, 1);
    WaitFor(s, [](const service::Status& st) {
      return st.connection == service::Connection::kUp;
    });

    DeviceLogSettings ds;
    ds.channels.analog = schedule.analog;
    ds.interval = 0.01;
    ds.output.path = out_ / ("run-" + std::to_string(c.id) + ".csv");
    ds.layout.device = "COM5";
    ds.layout.values = ColumnsOf(ds.channels);
    ds.time.serviceWall = s.startedWall();
    {
      DeviceLog log(&s, ds);
      WaitFor(log, [](const Progress& p) { return p.rows > 5; });
      PowerCycle(s, c.id);
      WaitFor(log,
              [](const Progress& p) { return p.events >= 3 && p.gaps >= 1; });
      log.Stop();
      EXPECT_EQ(log.progress().error, "");
    }
    EXPECT_EQ(sim_->digitalOutputs(), c.outputs);

    const auto meta =
        nlohmann::json::parse(test::Text(ds.output.path + ".json"));
    std::vector<std::string> kinds;
    for (const auto& e : meta["events"]) kinds.push_back(e["kind"]);
    ASSERT_THAT(kinds, ElementsAre("disconnected", "reconnected", c.last));
    const auto& events = meta["events"];
    EXPECT_THAT(events[2]["detail"].get<std::string>(), HasSubstr(c.says));
    ASSERT_EQ(meta["gaps"].size(), 1u);
    const auto& gap = meta["gaps"][0];
    EXPECT_EQ(gap["reason"],
              "disconnected: " + events[0]["detail"].get<std::string>());
    // From the last row before the disconnection to the first row after
    // the device was back.
    EXPECT_LE(gap["start_monotonic"].get<double>(),
              events[0]["monotonic"].get<double>());
    EXPECT_GE(gap["end_monotonic"].get<double>(),
              events[1]["monotonic"].get<double>());
  }
}

}  // namespace
}  // namespace tavix::recording
