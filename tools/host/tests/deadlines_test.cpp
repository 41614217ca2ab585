// Deadlines: each fires once when it passes, arming again puts it off,
// arming unless armed keeps the first time, a disarmed one never fires.
// Only lower bounds are timed: a loaded machine may fire late, never early.
#include "host/deadlines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tavix::host {
namespace {

using namespace std::chrono_literals;
using Clock = Deadlines::Clock;

TEST(DeadlinesTest, FiresOncePutOffKeptOrDisarmed) {
  Deadlines d;
  const auto start = Clock::now();
  std::promise<Clock::time_point> putOff, kept;
  std::atomic<int> putOffRuns{0}, disarmedRuns{0};
  auto fire = [](std::promise<Clock::time_point>& p, std::atomic<int>* runs) {
    return [&p, runs] {
      if (runs == nullptr || runs->fetch_add(1) == 0) p.set_value(Clock::now());
    };
  };
  ASSERT_TRUE(d.Arm("put-off", 200ms, fire(putOff, &putOffRuns)));
  ASSERT_TRUE(d.Arm("kept", 200ms, fire(kept, nullptr)));
  ASSERT_TRUE(d.Arm("disarmed", 100ms, [&] { ++disarmedRuns; }));
  EXPECT_TRUE(d.armed("disarmed"));
  d.Disarm("disarmed");
  EXPECT_FALSE(d.armed("disarmed"));
  std::this_thread::sleep_for(100ms);
  // Put off to 400 ms from here; the other keeps its 200 ms.
  const auto rearmed = Clock::now();
  ASSERT_TRUE(d.Arm("put-off", 400ms, fire(putOff, &putOffRuns)));
  ASSERT_TRUE(d.ArmUnlessArmed("kept", 400ms, fire(kept, nullptr)));

  auto keptFuture = kept.get_future();
  auto putOffFuture = putOff.get_future();
  ASSERT_EQ(keptFuture.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(putOffFuture.wait_for(10s), std::future_status::ready);
  EXPECT_GE(keptFuture.get() - start, 200ms);
  EXPECT_GE(putOffFuture.get() - rearmed, 400ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(putOffRuns.load(), 1);
  EXPECT_EQ(disarmedRuns.load(), 0);
  EXPECT_FALSE(d.armed("put-off"));
}

TEST(DeadlinesTest, AnActionMayArmAgainAndTheNumberArmedIsBounded) {
  Deadlines d;
  std::atomic<int> runs{0};
  std::promise<void> third;
  std::function<void()> again = [&] {
    if (++runs == 3) {
      third.set_value();
    } else {
      d.Arm("again", 10ms, again);
    }
  };
  d.Arm("again", 10ms, again);
  EXPECT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
  for (std::size_t i = 0; i < Deadlines::kMaxArmed; ++i) {
    ASSERT_TRUE(d.Arm("n" + std::to_string(i), 1h, nullptr));
  }
  EXPECT_FALSE(d.Arm("one more", 1h, nullptr));
  EXPECT_TRUE(d.Arm("n0", 1h, nullptr));  // armed again, not one more
}

}  // namespace
}  // namespace tavix::host
