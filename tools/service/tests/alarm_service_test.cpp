// Alarms through the service against the simulated device: every sweep
// steps them, each change is an alarm event on the model's changes and in
// its snapshot, an acknowledgement from any thread is one, and an unplugged
// device makes them unknown without clearing them.
#include <gmock/gmock.h>

#include "service/tests/model_service_fixture.h"

namespace tavix::service {
namespace {

using ::testing::HasSubstr;

using AlarmServiceTest = ModelServiceTest;

// Alarm 0: analog input 0's code above 40000; alarm 1: digital input bit 2.
Options WithAlarms() {
  Options o;
  AlarmRule high;
  high.name = "high";
  high.input = "in0";
  high.limit = 40000;
  high.severity = Severity::kHigh;
  AlarmRule door;
  door.name = "door";
  door.input = "bit2";
  door.test = AlarmRule::Test::kIs;
  door.limit = 1;
  o.alarms.rules = {high, door};
  o.alarms.read = [](const std::vector<AnalogChannel>& layout, const Sample& s,
                     std::vector<std::optional<double>>& values) {
    if (layout.size() == 1 && s.analog.size() == 1 && s.analog[0] >= 0) {
      values[0] = s.analog[0];
    }
    if (s.digital >= 0) values[1] = (s.digital >> 2) & 1;
  };
  return o;
}

// The alarm events from seq `from` on until alarm `index` is `state`;
// `from` is left after that event.
std::vector<Event> AlarmUntil(const DeviceModel& m, std::uint64_t& from,
                              std::size_t index, AlarmState state) {
  std::vector<Event> events;
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    const ChangeBlock b = m.ReadChanges(from, 100, 200ms);
    from = b.next;
    for (const Change& c : b.changes) {
      from = c.seq + 1;  // the next call goes on after this one
      if (c.kind != Change::Kind::kEvent || c.event.kind != EventKind::kAlarm)
        continue;
      events.push_back(c.event);
      if (c.event.alarm.index == index && c.event.alarm.state == state) {
        return events;
      }
    }
  }
  ADD_FAILURE() << "alarm " << index << " never " << AlarmStateName(state);
  return events;
}

TEST_F(AlarmServiceTest, RaisedAcknowledgedUnknownWhileUnpluggedAndCleared) {
  sim::Device& dev = StartSim();
  dev.SetInput(0, sim::AnalogSource::Fixed(30000));
  auto s = Start(WithAlarms());
  EXPECT_EQ(s->model().Snapshot().alarms.size(), 2u);
  EXPECT_EQ(s->model().Snapshot().alarms[0].state, AlarmState::kUnknown);
  std::uint64_t from = 1;
  Schedule schedule;
  schedule.analog = {AnalogChannel{}};
  schedule.interval = 5ms;
  s->SetSchedule(schedule);
  AlarmUntil(s->model(), from, 0, AlarmState::kNormal);
  AlarmUntil(s->model(), from, 1, AlarmState::kNormal);

  dev.SetInput(0, sim::AnalogSource::Fixed(50000));
  dev.SetDigitalInputs(0x04);
  std::vector<Event> e = AlarmUntil(s->model(), from, 0, AlarmState::kActive);
  EXPECT_EQ(e.back().text, "high (high): active, in0 50000 above 40000");
  EXPECT_EQ(e.back().alarm.value, 50000);
  EXPECT_GE(e.back().alarm.raised, 0);
  AlarmUntil(s->model(), from, 1, AlarmState::kActive);

  EXPECT_EQ(s->Acknowledge("high", "the test"), AckOutcome::kAcknowledged);
  EXPECT_EQ(s->Acknowledge("high"), AckOutcome::kNothing);
  EXPECT_EQ(s->Acknowledge("nonesuch"), AckOutcome::kNoSuchAlarm);
  e = AlarmUntil(s->model(), from, 0, AlarmState::kAcknowledged);
  EXPECT_THAT(e.back().text, HasSubstr("(acknowledged through the test)"));
  EXPECT_EQ(s->model().Snapshot().alarms[0].state, AlarmState::kAcknowledged);

  // Unplugged while the input dropped: unknown, never cleared meanwhile.
  dev.SetInput(0, sim::AnalogSource::Fixed(1000));
  Replug(*s, false);
  e = AlarmUntil(s->model(), from, 0, AlarmState::kNormal);
  std::vector<std::string> states;
  for (const Event& x : e) {
    if (x.alarm.index == 0) states.push_back(AlarmStateName(x.alarm.state));
  }
  // Unknown once the device is gone (it may have cleared just before).
  EXPECT_THAT(states, ::testing::Contains("unknown"));
  EXPECT_EQ(states.back(), "normal");
  // Bit 2 still set across the replug: active again, never cleared. It
  // comes back in the sweep that brings alarm 0 back, or in one before it
  // (a first sweep whose conversion failed but whose digital inputs came).
  bool activeAgain = false;
  for (const Event& x : e) {
    if (x.alarm.index == 1) {
      EXPECT_NE(x.alarm.state, AlarmState::kCleared) << x.text;
      EXPECT_NE(x.alarm.state, AlarmState::kNormal) << x.text;
      activeAgain = x.alarm.state == AlarmState::kActive;
    }
  }
  if (!activeAgain) {
    e = AlarmUntil(s->model(), from, 1, AlarmState::kActive);
    for (const Event& x : e) {
      if (x.alarm.index == 1) {
        EXPECT_NE(x.alarm.state, AlarmState::kCleared) << x.text;
      }
    }
  }
}

}  // namespace
}  // namespace tavix::service
