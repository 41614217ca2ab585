// The device service on the simulated device over a pseudo-terminal, as
// the model's and the safe state's tests use it: started, up, unplugged and
// plugged in again, its events read until one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port_fixture.h"
#include "service/device_service.h"
#include "sim/device.h"

namespace tavix::service {

using namespace std::chrono_literals;

inline Command Make(Op op, std::int32_t channel = 0, std::int32_t value = 0) {
  Command c;
  c.op = op;
  c.channel = channel;
  c.address = channel;
  c.value = value;
  return c;
}

inline constexpr int kPort = 4;

class ModelServiceTest : public testing::PortDir {
 protected:
  sim::Device& StartSim(std::uint16_t id = 1) {
    sim_.reset();
    sim::Config cfg;
    cfg.deviceId = id;
    cfg.padReplies = true;
    sim_.emplace(cfg);
    sim_->Link(dir(), kPort);
    sim_->LinkAt(ById(), sim::PortLink::Claim::kUnclaimed);
    return *sim_;
  }
  // The path the service opens, as a /dev/serial/by-id link names an
  // adapter wherever it is plugged in.
  std::string ById() const { return dir() + "/usb-Tavix_DAQ_0001-if00"; }
  // Sampling the digital inputs, so that the service notices an unplug.
  std::unique_ptr<DeviceService> Start(Options o = {}) {
    o.reopenInterval = 50ms;
    const std::string path = ById();
    auto s = std::make_unique<DeviceService>(
        Target{"COM4",
               [path] { return Tavix_ComIniPath(path.c_str(), 115200); },
               nullptr},
        o);
    Schedule schedule;
    schedule.interval = 5ms;
    s->SetSchedule(schedule);
    return s;
  }
  static DeviceState WaitUp(const DeviceService& s) {
    Status st = s.status();
    const auto deadline = Clock::now() + 30s;
    while (st.connection != Connection::kUp && Clock::now() < deadline) {
      st = s.WaitForChange(st.generation, 200ms);
    }
    EXPECT_EQ(st.connection, Connection::kUp) << st.connectionText;
    return s.model().Snapshot();
  }
  // The events from seq `from` on, until one of `last` (or a timeout).
  static std::vector<Event> EventsUntil(const DeviceModel& m,
                                        std::uint64_t from, EventKind last) {
    std::vector<Event> events;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      const ChangeBlock b = m.ReadChanges(from, 100, 200ms);
      from = b.next;
      for (const Change& c : b.changes) {
        if (c.kind != Change::Kind::kEvent) continue;
        events.push_back(c.event);
        if (c.event.kind == last) return events;
      }
    }
    ADD_FAILURE() << "no " << EventName(last) << " event";
    return events;
  }
  static std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const Event& e : events) names.push_back(EventName(e.kind));
    return names;
  }
  // Unplugged until the service has seen it go, then plugged in again:
  // power-cycled on the way (a device powered from its cable) unless
  // `powerCycle` is false, and as another device when `id` is given.
  // Returns the count of frames the device had received before.
  std::size_t Replug(DeviceService& s, bool powerCycle = true,
                     std::optional<std::uint16_t> id = std::nullopt) {
    sim_->Unplug();
    Status st = s.status();
    const auto deadline = Clock::now() + 30s;
    while (st.connection != Connection::kGone && Clock::now() < deadline) {
      st = s.WaitForChange(st.generation, 200ms);
    }
    EXPECT_EQ(st.connection, Connection::kGone) << st.connectionText;
    if (powerCycle) sim_->PowerCycle();
    const std::size_t before = sim_->frameCount();
    sim_->Plug(id);
    return before;
  }
  std::optional<sim::Device> sim_;
};

}  // namespace tavix::service
