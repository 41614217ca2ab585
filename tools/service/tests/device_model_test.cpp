// The device model: on its own (what each answer changes, the stream of
// changes and a reader that falls behind), then through the service
// against the simulated device: the read-back at open, a refused command,
// and reconnections that restore, keep, or meet another device.
#include "service/device_model.h"

#include <mutex>
#include <thread>

#include "service/tests/model_service_fixture.h"

namespace tavix::service {
namespace {

namespace code = sim::code;

// A read answer (kRDO, kRDA) fills only readBack, while a write fills both commanded and readBack,
// so commanded stays unknown until this side has written. Each value carries the time passed to
// Apply, here an invented clock, which lets the test compare value and time together.
TEST(DeviceModel, EachAnswerChangesWhatItReports) {
  DeviceModel m;
  m.Apply(Make(Op::kRDO), 0x5A, 1.0);
  m.Apply(Make(Op::kRDA, 2), 50476, 1.5);
  DeviceState s = m.Snapshot();
  EXPECT_EQ(s.digitalOutputs.readBack, (Reported{0x5A, 1.0}));
  EXPECT_FALSE(s.digitalOutputs.commanded.known());
  EXPECT_EQ(s.analogOutputs[2].readBack, (Reported{50476, 1.5}));

  // 0x1A5 has bit 8 set, and the model must drop it as the device does: 0x1A5 & 0xFF is 0xA5.
  // Otherwise a later read-back would seem to differ from the command.
  m.Apply(Make(Op::kDO, 0, 0x1A5), 0, 2.0);  // the device keeps 8 bits
  m.Apply(Make(Op::kDAData, 3, 7), 0, 2.5);
  s = m.Snapshot();
  EXPECT_EQ(s.digitalOutputs.commanded, (Reported{0xA5, 2.0}));
  EXPECT_EQ(s.digitalOutputs.readBack, (Reported{0xA5, 2.0}));
  EXPECT_FALSE(s.analogOutputs[3].commanded.known());  // loaded only
  EXPECT_EQ(s.analogOutputs[3].loaded.value, 7);
  // The update names no channel. It turns the loaded 7 of channel 3 into its commanded value,
  // stamped with the update's time 3.0 and not the load's 2.5, and clears loaded.
  m.Apply(Make(Op::kDAUpdate), 0, 3.0);
  s = m.Snapshot();
  EXPECT_EQ(s.analogOutputs[3].commanded, (Reported{7, 3.0}));
  EXPECT_FALSE(s.analogOutputs[3].loaded.known());

  // A failure changes nothing but the failure.
  const std::uint64_t before = s.seq;
  m.Fail("do: the device refused it", Outcome::kRefused, 4.0);
  DeviceState after = m.Snapshot();
  // The failure takes one sequence number of its own, so the count moves on although no output
  // did.
  EXPECT_EQ(after.seq, before + 1);
  EXPECT_EQ(after.digitalOutputs.readBack, s.digitalOutputs.readBack);
  EXPECT_EQ(after.lastFailure.outcome, Outcome::kRefused);
  EXPECT_EQ(after.lastFailure.time, 4.0);

  m.Apply(Make(Op::kEepWrite, 16, 0xBEEF), 0, 5.0);
  m.Apply(Make(Op::kCAL), 0, 6.0);
  // For kInfo the answer value 77 is the device id, and the last argument is the info word.
  m.Apply(Make(Op::kInfo), 77, 7.0, 0x0102);
  after = m.Snapshot();
  EXPECT_EQ(after.eeprom[16], (Reported{0xBEEF, 5.0}));
  EXPECT_EQ(after.lastCalibration, 6.0);
  EXPECT_EQ(after.deviceId.value, 77);
  EXPECT_EQ(after.infoWord.value, 0x0102);
}

TEST(DeviceModel, ChangesStreamInOrderAndALateReaderStartsOver) {
  DeviceModel m(4);
  // Taken before any change, so the read below starts at the very first one.
  const std::uint64_t from = m.next();
  // Inputs refresh the snapshot; only digital inputs that differ stream.
  m.Inputs({0, 1}, {100, 200}, 0x0F, true, 1.0);
  // The digital inputs are still 0x0F, so this call adds no change. The two expected below are the
  // first Inputs call and the kDO.
  m.Inputs({0, 1}, {101, 201}, 0x0F, true, 1.1);
  m.Apply(Make(Op::kDO, 0, 1), 0, 1.2);
  ChangeBlock b = m.ReadChanges(from, 10, 0ms);
  ASSERT_EQ(b.changes.size(), 2u);
  EXPECT_EQ(b.changes[0].kind, Change::Kind::kDigitalInputs);
  EXPECT_EQ(b.changes[1].kind, Change::Kind::kDigitalOutputs);
  EXPECT_EQ(b.changes[1].seq, b.changes[0].seq + 1);
  EXPECT_EQ(b.missed, 0u);
  EXPECT_FALSE(b.snapshot.has_value());
  // The analog values of the second call never streamed, yet the snapshot has them with their time
  // 1.1.
  EXPECT_EQ(m.Snapshot().analogInputs[1], (Reported{201, 1.1}));

  // Nothing new: an empty block after the wait, at the same place.
  const ChangeBlock none = m.ReadChanges(b.next, 10, 20ms);
  EXPECT_TRUE(none.changes.empty());
  EXPECT_EQ(none.next, b.next);

  // Six more into a ring of four: the reader at b.next lost two.
  for (int i = 0; i < 6; ++i) m.Apply(Make(Op::kRDO), i, 2.0 + i);
  // With n for b.next, the six changes are n to n+5 and the ring keeps n+2 to n+5, so n and n+1
  // are lost. A reader that missed something gets a snapshot to start over from.
  const ChangeBlock late = m.ReadChanges(b.next, 10, 0ms);
  EXPECT_EQ(late.missed, 2u);
  ASSERT_TRUE(late.snapshot.has_value());
  EXPECT_EQ(late.snapshot->digitalOutputs.readBack.value, 5);
  // Reading goes on right after the snapshot's own number, so nothing the snapshot already covers
  // is handed out again.
  EXPECT_EQ(late.next, late.snapshot->seq + 1);
  EXPECT_TRUE(m.ReadChanges(late.next, 10, 0ms).changes.empty());
}

// Twenty changes through eight slots overwrite the ring more than twice, so the reads below start
// at places where slot order and sequence order differ.
TEST(DeviceModel, AReaderInsideAWrappedRingGetsTheNextChangesInOrder) {
  DeviceModel m(8);
  for (int i = 0; i < 20; ++i) m.Apply(Make(Op::kRDO), i, 1.0 + i);
  // next() is the number the coming change will get, so the newest one kept is one below it.
  const std::uint64_t last = m.next() - 1;  // the ring holds last-7..last
  // Each case gives the start, the limit and the number of changes expected. From last-4 with a
  // limit of 2, for example, come last-4 and last-3, and next is last-2.
  struct Case {
    std::uint64_t from;
    std::size_t max;
    std::size_t count;
  } cases[] = {
      {last - 7, 10, 8},  // the oldest kept
      {last - 4, 2, 2},   // cut by max
      {last, 10, 1},      // the newest
      {last + 1, 10, 0},  // nothing yet
  };
  for (const Case& c : cases) {
    const ChangeBlock b = m.ReadChanges(c.from, c.max, 0ms);
    EXPECT_EQ(b.missed, 0u) << c.from;
    ASSERT_EQ(b.changes.size(), c.count) << c.from;
    for (std::size_t i = 0; i < b.changes.size(); ++i) {
      EXPECT_EQ(b.changes[i].seq, c.from + i) << c.from;
    }
    // With nothing to read, next stays at the reader's own place, last+1.
    EXPECT_EQ(b.next, c.from + c.count) << c.from;
  }
}

TEST(DeviceModel, AWaitingReaderWakesForAChange) {
  DeviceModel m;
  // Taken before the thread starts, so the report is found even if it comes before the read begins
  // to wait.
  const std::uint64_t from = m.next();
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    m.Report({EventKind::kReconnected, 1.0, "COM4 is open again"});
  });
  const ChangeBlock b = m.ReadChanges(from, 10, 30s);
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable ends the process.
  writer.join();
  ASSERT_EQ(b.changes.size(), 1u);
  EXPECT_EQ(b.changes[0].event.kind, EventKind::kReconnected);
}

TEST_F(ModelServiceTest, TheModelStartsFromTheDevicesReadBack) {
  StartSim();
  {
    // Another program left the outputs set.
    const TavixPort h = Tavix_ComIni(kPort, 115200);
    ASSERT_NE(h, TAVIX_NO_PORT);
    ASSERT_EQ(Tavix_DO(h, 0x5A), 0);
    ASSERT_EQ(Tavix_DA(h, 2, 0, 50476), 0);
    ASSERT_EQ(Tavix_DA(h, 5, 0, 12345), 0);
    // Closed before the service starts, as the service opens the same port itself.
    Tavix_CloseCom(h);
  }
  auto s = Start();
  const DeviceState st = WaitUp(*s);
  EXPECT_EQ(st.deviceId.value, 1);
  EXPECT_EQ(st.digitalOutputs.readBack.value, 0x5A);
  // The read-back says what the outputs are, not who set them. This service has sent no kDO, so
  // commanded is unknown.
  EXPECT_FALSE(st.digitalOutputs.commanded.known());
  ASSERT_EQ(st.analogOutputs.size(), 16u);  // the simulator's sixteen
  EXPECT_EQ(st.analogOutputs.at(2).readBack.value, 50476);
  EXPECT_EQ(st.analogOutputs.at(5).readBack.value, 12345);
  EXPECT_EQ(st.analogOutputs.at(0).readBack.value, 0);

  // A refused command changes nothing but the failure.
  sim_->AddFault(sim::Fault::Refuse().Only(code::kDO));
  // The fault touches kDO alone, so other exchanges go on. get() waits for the outcome, so the
  // snapshot below is taken after the refusal.
  EXPECT_EQ(s->Submit(Make(Op::kDO, 0, 0xFF)).get().outcome, Outcome::kRefused);
  const DeviceState after = s->model().Snapshot();
  EXPECT_EQ(after.digitalOutputs.readBack, st.digitalOutputs.readBack);
  EXPECT_FALSE(after.digitalOutputs.commanded.known());
  EXPECT_EQ(after.lastFailure.outcome, Outcome::kRefused);
  EXPECT_NE(after.lastFailure.what.find("do"), std::string::npos);
}

TEST_F(ModelServiceTest, APowerCycledDeviceGetsItsOutputsBack) {
  StartSim();
  auto s = Start();
  WaitUp(*s);
  ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xA5)).get().outcome, Outcome::kOk);
  ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 40000)).get().outcome, Outcome::kOk);
  // Plugged in again with its power kept: nothing to restore.
  std::uint64_t from = s->model().next();
  // The false keeps the device's power through the replug, so its outputs survive; the later
  // Replug without it loses them.
  Replug(*s, false);
  std::vector<Event> events =
      EventsUntil(s->model(), from, EventKind::kReconnected);
  EXPECT_THAT(Names(events),
              ::testing::ElementsAre("disconnected", "reconnected"));
  EXPECT_EQ(events.back().text, "COM4 is open again");

  // A new starting point, so that the events of the first replug are not read again.
  from = s->model().next();
  Replug(*s);
  events = EventsUntil(s->model(), from, EventKind::kRestored);
  EXPECT_THAT(Names(events), ::testing::ElementsAre("disconnected",
                                                    "reconnected", "restored"));
  EXPECT_THAT(events.back().text, ::testing::HasSubstr("0xA5"));
  EXPECT_THAT(events.back().text,
              ::testing::HasSubstr("analog output 3 40000"));
  // Asked of the simulator itself, to show that the restore reached the device and not just the
  // model.
  EXPECT_EQ(sim_->digitalOutputs(), 0xA5);
  EXPECT_EQ(sim_->analogOutput(3), 40000);
  const DeviceState st = WaitUp(*s);
  EXPECT_EQ(st.digitalOutputs.readBack.value, 0xA5);
  EXPECT_EQ(st.analogOutputs.at(3).readBack.value, 40000);
}

// A reset behind a link that stays up (the adapter kept its power) is found
// by the read-back between sweeps and handled as a reconnection; outputs the
// service changed itself are never taken for one.
TEST_F(ModelServiceTest, AResetThatKeepsTheLinkIsFoundAndRestored) {
  // Both cases run the same reset; they differ in the policy and in what the outputs must hold
  // afterwards.
  struct Case {
    const char* what;
    Options::OnReconnect onReconnect;
    std::uint8_t digitalAfter;
    std::uint16_t analogAfter;
  } const cases[] = {
      {"restore", Options::OnReconnect::kRestore, 0xA5, 40000},
      {"keep", Options::OnReconnect::kKeep, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartSim();
    Options o;
    // Twice the sweep interval of 10 ms, so read-back checks have to share the link with a running
    // schedule.
    o.outputCheckInterval = 20ms;
    o.onReconnect = c.onReconnect;
    auto s = Start(o);
    Schedule sweep;
    sweep.analog.emplace_back();  // channel 0
    sweep.interval = 10ms;
    s->SetSchedule(sweep);
    WaitUp(*s);
    // Taken before the service's own writes. A reset wrongly seen during the loop would therefore
    // show up as an extra event in the exact match below.
    const std::uint64_t from = s->model().next();
    // Commands of its own, with checks between them: no reset.
    for (int i = 0; i < 10; ++i) {
      // The value changes on every pass, 0xA0 to 0xA9 here and 39990 to 39999 on the analog
      // output. The sleep of 25 ms outlasts the check interval of 20 ms, so checks fall between
      // writes.
      ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xA0 + i)).get().outcome,
                Outcome::kOk);
      ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 39990 + i)).get().outcome,
                Outcome::kOk);
      std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xA5)).get().outcome, Outcome::kOk);
    ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 40000)).get().outcome, Outcome::kOk);
    std::this_thread::sleep_for(100ms);
    sim_->PowerCycle();
    std::vector<Event> events =
        EventsUntil(s->model(), from, EventKind::kReconnected);
    // There is no "disconnected" before it, because the link never dropped.
    EXPECT_THAT(Names(events), ::testing::ElementsAre("reconnected"));
    EXPECT_THAT(events.back().text, ::testing::HasSubstr("kept its link"));
    if (c.onReconnect == Options::OnReconnect::kRestore) {
      // Reading does not use up the stream: the same starting point serves again, now up to the
      // later event.
      events = EventsUntil(s->model(), from, EventKind::kRestored);
      EXPECT_THAT(events.back().text, ::testing::HasSubstr("0xA5"));
      EXPECT_THAT(events.back().text,
                  ::testing::HasSubstr("analog output 3 40000"));
    }
    EXPECT_EQ(sim_->digitalOutputs(), c.digitalAfter);
    EXPECT_EQ(sim_->analogOutput(3), c.analogAfter);
    const DeviceState st = s->model().Snapshot();
    EXPECT_EQ(st.digitalOutputs.readBack.value, c.digitalAfter);
    // What was commanded is remembered under both policies, even where the device now reads 0.
    EXPECT_EQ(st.digitalOutputs.commanded.value, 0xA5);
    // Ends the service before the next pass starts a simulator anew.
    s.reset();
  }
}

TEST_F(ModelServiceTest, KeepLeavesTheOutputsAsTheDeviceHasThem) {
  StartSim();
  Options o;
  o.onReconnect = Options::OnReconnect::kKeep;
  std::mutex mu;
  std::vector<Event> delivered;  // through the callback
  o.onEvent = [&](const Event& e) {
    std::lock_guard<std::mutex> lock(mu);
    delivered.push_back(e);
  };
  // The service is declared after the mutex and the vector its callback uses, so it is destroyed
  // before them.
  auto s = Start(o);
  WaitUp(*s);
  ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xA5)).get().outcome, Outcome::kOk);
  const std::uint64_t from = s->model().next();
  Replug(*s);
  const std::vector<Event> events =
      EventsUntil(s->model(), from, EventKind::kReconnected);
  EXPECT_THAT(events.back().text,
              ::testing::HasSubstr("left as the device has them"));
  const DeviceState st = WaitUp(*s);
  EXPECT_EQ(sim_->digitalOutputs(), 0);
  EXPECT_EQ(st.digitalOutputs.readBack.value, 0);
  // After kKeep the two disagree on purpose: the device lost its power and reads 0, while the last
  // command stays on record.
  EXPECT_EQ(st.digitalOutputs.commanded.value, 0xA5);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(Names(delivered),
            (std::vector<std::string>{"disconnected", "reconnected"}));
}

TEST_F(ModelServiceTest, AnotherDeviceOnThePathIsNotWrittenTo) {
  StartSim(1);
  auto s = Start();
  WaitUp(*s);
  ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xA5)).get().outcome, Outcome::kOk);
  const std::uint64_t from = s->model().next();
  // The device comes back without its old outputs and with id 2. The returned frame count marks
  // where the frames sent after the replug begin.
  const std::size_t before = Replug(*s, true, 2);
  const std::vector<Event> events =
      EventsUntil(s->model(), from, EventKind::kIdentityChanged);
  EXPECT_THAT(events.back().text, ::testing::HasSubstr("id 2"));
  const DeviceState st = WaitUp(*s);
  EXPECT_EQ(st.deviceId.value, 2);
  // The 0xA5 was meant for the device with id 1, so it is forgotten and cannot be restored onto
  // this one.
  EXPECT_FALSE(st.digitalOutputs.commanded.known());
  // Nothing but reads reached the new device, though its outputs differ
  // from what was commanded.
  const std::vector<sim::CommandFrame> frames = sim_->frames();
  // Without new frames the loop below would check nothing and pass.
  ASSERT_GT(frames.size(), before);
  for (std::size_t i = before; i < frames.size(); ++i) {
    // Byte 2 of a frame holds the command code.
    EXPECT_NE(frames[i][2], code::kDO);
    EXPECT_NE(frames[i][2], code::kDA);
  }
  EXPECT_EQ(sim_->digitalOutputs(), 0);
}

}  // namespace
}  // namespace tavix::service
