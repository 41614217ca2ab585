// The safe state through the service against the simulated device: the
// values written and read back, kept as what was commanded across a
// reconnection, written at the reopen of a device that was not open, and
// a refusal reported as such.
#include <gmock/gmock.h>

#include "service/tests/model_service_fixture.h"

namespace tavix::service {
namespace {

namespace code = sim::code;
using ::testing::HasSubstr;

// Bits 0 and 2 safe at 0 and 1; analog output 3 safe at code 0.
SafeValues Declared() {
  SafeValues v;
  v.digitalMask = 0x05;
  v.digitalBits = 0x04;
  v.analog.push_back({3, 0, 0});
  return v;
}

using SafeStateTest = ModelServiceTest;

TEST_F(SafeStateTest, WritesReadsBackAndAReconnectionKeepsIt) {
  StartSim();
  Options o;
  o.safe = Declared();
  auto s = Start(o);
  WaitUp(*s);
  ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0xFF)).get().outcome, Outcome::kOk);
  ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 40000)).get().outcome, Outcome::kOk);
  ASSERT_EQ(s->Submit(Make(Op::kDA, 4, 30000)).get().outcome, Outcome::kOk);

  std::uint64_t from = s->model().next();
  const SafeResult r = s->GoSafe("the broker unreachable for 5 s").get();
  EXPECT_TRUE(r.written);
  EXPECT_TRUE(r.verified) << r.text;
  // Bit 0 cleared, bit 2 kept set, the other bits as they were.
  EXPECT_EQ(sim_->digitalOutputs(), 0xFE);
  EXPECT_EQ(sim_->analogOutput(3), 0);
  EXPECT_EQ(sim_->analogOutput(4), 30000);  // declares no safe value
  std::vector<Event> events =
      EventsUntil(s->model(), from, EventKind::kSafeState);
  EXPECT_EQ(events.back().text, r.text);
  EXPECT_THAT(r.text, HasSubstr("the broker unreachable for 5 s"));
  EXPECT_THAT(r.text, HasSubstr("bit 0 = 0, bit 2 = 1"));
  EXPECT_THAT(r.text, HasSubstr("analog output 3 = 0"));
  EXPECT_THAT(r.text, HasSubstr("read back as written"));

  // Power-cycled: the restore writes the safe values, not what they replaced.
  from = s->model().next();
  Replug(*s);
  events = EventsUntil(s->model(), from, EventKind::kRestored);
  EXPECT_THAT(events.back().text, HasSubstr("0xFE"));
  EXPECT_THAT(events.back().text, ::testing::Not(HasSubstr("40000")));
  WaitUp(*s);
  EXPECT_EQ(sim_->digitalOutputs(), 0xFE);
  EXPECT_EQ(sim_->analogOutput(3), 0);
  EXPECT_EQ(sim_->analogOutput(4), 30000);

  // A new command drives the output again.
  ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 1000)).get().outcome, Outcome::kOk);
  EXPECT_EQ(sim_->analogOutput(3), 1000);
}

TEST_F(SafeStateTest, ADeviceNotOpenGetsItsSafeValuesFirstAtTheReopen) {
  for (const auto onReconnect :
       {Options::OnReconnect::kRestore, Options::OnReconnect::kKeep}) {
    SCOPED_TRACE(onReconnect == Options::OnReconnect::kKeep ? "keep"
                                                            : "restore");
    StartSim();
    Options o;
    o.safe = Declared();
    o.onReconnect = onReconnect;
    auto s = Start(o);
    WaitUp(*s);
    ASSERT_EQ(s->Submit(Make(Op::kDO, 0, 0x01)).get().outcome, Outcome::kOk);
    ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 40000)).get().outcome, Outcome::kOk);
    const std::uint64_t from = s->model().next();
    sim_->Unplug();
    Status st = s->status();
    const auto deadline = Clock::now() + 30s;
    while (st.connection != Connection::kGone && Clock::now() < deadline) {
      st = s->WaitForChange(st.generation, 200ms);
    }
    ASSERT_EQ(st.connection, Connection::kGone);
    const SafeResult r = s->GoSafe("stop (SIGTERM)").get();
    EXPECT_FALSE(r.written);
    EXPECT_THAT(r.text, HasSubstr("written when it opens again"));
    // Back with its power kept: it still drives what was commanded.
    const std::size_t before = sim_->frameCount();
    sim_->Plug();
    const std::vector<Event> events =
        EventsUntil(s->model(), from, EventKind::kReconnected);
    EXPECT_THAT(Names(events),
                ::testing::ElementsAre("disconnected", "safe-state",
                                       "safe-state", "reconnected"));
    EXPECT_THAT(events[2].text, HasSubstr("read back as written"));
    WaitUp(*s);
    EXPECT_EQ(sim_->digitalOutputs(), 0x04);
    EXPECT_EQ(sim_->analogOutput(3), 0);
    // The first write after the reopen's reads is the safe state's.
    const std::vector<sim::CommandFrame> frames = sim_->frames();
    std::size_t i = before;
    while (i < frames.size() && frames[i][2] != code::kDO &&
           frames[i][2] != code::kDA) {
      ++i;
    }
    ASSERT_LT(i + 1, frames.size());
    EXPECT_EQ(frames[i][2], code::kDO);
    EXPECT_EQ(frames[i + 1][2], code::kDA);
    s.reset();
  }
}

TEST_F(SafeStateTest, ARefusedWriteIsReportedNotVerified) {
  StartSim();
  Options o;
  o.safe = Declared();
  auto s = Start(o);
  WaitUp(*s);
  ASSERT_EQ(s->Submit(Make(Op::kDA, 3, 40000)).get().outcome, Outcome::kOk);
  sim_->AddFault(sim::Fault::Refuse().Only(code::kDA));
  const SafeResult r = s->GoSafe("no Modbus request for 2 s").get();
  EXPECT_TRUE(r.written);
  EXPECT_FALSE(r.verified);
  EXPECT_THAT(r.text, HasSubstr("read back differs: analog output 3 40000"));
  EXPECT_EQ(sim_->analogOutput(3), 40000);
}

}  // namespace
}  // namespace tavix::service
