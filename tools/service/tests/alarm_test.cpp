// The alarm state machine on its own: each case a rule and a run of
// readings, failures and acknowledgements, with the state after each.
#include "service/alarm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavix::service {
namespace {

constexpr auto kNormal = AlarmState::kNormal;
constexpr auto kActive = AlarmState::kActive;
constexpr auto kAcked = AlarmState::kAcknowledged;
constexpr auto kCleared = AlarmState::kCleared;
constexpr auto kUnknown = AlarmState::kUnknown;

// NAN is unequal even to itself, so the loop has to find it with std::isnan, while kAck can be
// compared with ==.
constexpr double kFail = NAN;      // a failed reading
constexpr double kAck = INFINITY;  // an acknowledgement, not a reading

// The state is the one expected after the step. Times are in the same unit as the rule's delays
// and only go up within a case.
struct Step {
  double time;
  double value;  // a reading, kFail or kAck
  AlarmState state;
};

// Leaves the test and the severity at AlarmRule's defaults; the texts "above 10" and "(medium)"
// expected further down rest on these.
AlarmRule Above(double limit, double deadband = 0, double on = 0,
                double off = 0) {
  AlarmRule r;
  r.name = "hot";
  r.input = "temperature";
  r.limit = limit;
  r.deadband = deadband;
  r.onDelay = on;
  r.offDelay = off;
  return r;
}

// The deadband lies on the other side of the limit here: with limit 5 and deadband 1 the alarm
// clears at 6, not at 5.5.
AlarmRule Below(double limit, double deadband) {
  AlarmRule r = Above(limit, deadband);
  r.test = AlarmRule::Test::kBelow;
  return r;
}

// The limit is the line's value that raises the alarm, so Is(0) is active on 0.
AlarmRule Is(double when) {
  AlarmRule r = Above(when);
  r.test = AlarmRule::Test::kIs;
  return r;
}

// Each case runs on a fresh machine. Limits are strict when raising and inclusive when clearing:
// Above(10, 2) raises at 10.1, holds at 8.5 and clears at 8. A delay counts from the start of an
// unbroken run of readings: with an on-delay of 2, the 9 at 1.5 restarts the count, so the 11s
// from 2 on raise at 4, not at 3.9. A failed reading breaks such a run in the same way.
TEST(AlarmTest, StatesFollowTheReadingsTheDelaysAndTheAcknowledgements) {
  const struct {
    const char* what;
    AlarmRule rule;
    std::vector<Step> steps;
  } cases[] = {
      {"unknown until the first reading; over the limit raises, at it not",
       Above(10),
       {{0, kFail, kUnknown},
        {1, 10, kNormal},
        {2, 10.5, kActive},
        {3, 10, kCleared},
        {4, kAck, kNormal}}},
      {"acknowledged while active, then normal once it returns",
       Above(10),
       {{0, 11, kActive},
        {1, kAck, kAcked},
        {2, kAck, kAcked},
        {3, 12, kAcked},
        {4, 9, kNormal}}},
      {"raised again before the acknowledgement of its clear",
       Above(10),
       {{0, 11, kActive}, {1, 9, kCleared}, {2, 11, kActive}}},
      {"an acknowledgement of nothing changes nothing",
       Above(10),
       {{0, 5, kNormal}, {1, kAck, kNormal}, {2, 11, kActive}}},
      {"the deadband holds it raised until the value is back past it",
       Above(10, 2),
       {{0, 11, kActive},
        {1, 9, kActive},
        {2, 10.5, kActive},
        {3, 8.5, kActive},
        {4, 8, kCleared},
        {5, 9.5, kCleared},
        {6, 10.1, kActive}}},
      {"a low alarm and its deadband",
       Below(5, 1),
       {{0, 6, kNormal},
        {1, 4.9, kActive},
        {2, 5.5, kActive},
        {3, 6, kCleared}}},
      {"the on-delay: a shorter excursion raises nothing",
       Above(10, 0, 2),
       {{0, 11, kNormal},
        {1, 11, kNormal},
        {1.5, 9, kNormal},
        {2, 11, kNormal},
        {3.9, 11, kNormal},
        {4, 11, kActive}}},
      {"the off-delay: a shorter return clears nothing",
       Above(10, 0, 0, 2),
       {{0, 11, kActive},
        {1, 9, kActive},
        {2, 11, kActive},
        {3, 9, kActive},
        {5, 9, kCleared}}},
      {"a failed reading neither raises nor clears, and shows unknown",
       Above(10),
       {{0, 11, kActive},
        {1, kFail, kUnknown},
        {2, kFail, kUnknown},
        {3, 11, kActive},
        {4, kFail, kUnknown},
        {5, 9, kCleared},
        {6, kFail, kUnknown},
        {7, 9, kCleared}}},
      {"a failed reading breaks the on-delay's hold",
       Above(10, 0, 2),
       {{0, 11, kNormal},
        {1, kFail, kUnknown},
        {2, 11, kNormal},
        {3, 11, kNormal},
        {4, 11, kActive}}},
      {"a failed reading breaks the off-delay's hold",
       Above(10, 0, 0, 2),
       {{0, 11, kActive},
        {1, 9, kActive},
        {2, kFail, kUnknown},
        {3, 9, kActive},
        {4.5, 9, kActive},
        {5, 9, kCleared}}},
      {"acknowledged while unknown: shown once a reading comes",
       Above(10),
       {{0, 11, kActive},
        {1, kFail, kUnknown},
        {2, kAck, kUnknown},
        {3, 11, kAcked},
        {4, kFail, kUnknown},
        {5, 9, kNormal}}},
      {"a cleared alarm acknowledged while unknown comes back normal",
       Above(10),
       {{0, 11, kActive},
        {1, 9, kCleared},
        {2, kFail, kUnknown},
        {3, kAck, kUnknown},
        {4, 9, kNormal}}},
      {"a digital line's alarm on 1",
       Is(1),
       {{0, 0, kNormal}, {1, 1, kActive}, {2, 0, kCleared}, {3, 1, kActive}}},
      {"a digital line's alarm on 0",
       Is(0),
       {{0, 1, kNormal}, {1, 0, kActive}, {2, kAck, kAcked}, {3, 1, kNormal}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlarmMachine m(c.rule);
    // Before any step the state is unknown, which is also why a failed first reading counts as no
    // change below.
    EXPECT_EQ(m.state(), kUnknown);
    AlarmState before = m.state();
    for (const Step& s : c.steps) {
      SCOPED_TRACE("at " + std::to_string(s.time));
      bool changed = false;
      // Acknowledgements are sorted out first, as they go to another method; a failed reading
      // reaches Step() as an empty optional, not as NAN.
      if (s.value == kAck) {
        changed = m.Acknowledge(s.time);
      } else if (std::isnan(s.value)) {
        changed = m.Step(std::nullopt, s.time);
      } else {
        changed = m.Step(s.value, s.time);
      }
      // Comparing names makes a failure print words instead of enum numbers. The std::string makes
      // it compare the text; two const char* would be compared as pointers.
      EXPECT_EQ(AlarmStateName(m.state()),
                std::string(AlarmStateName(s.state)));
      // Step() must report a change exactly when the visible state differs from the one before.
      // Acknowledge() is left out: one made while unknown leaves the state as it is and shows only
      // at the next reading, as in the case where 11 then comes back acknowledged.
      if (s.value != kAck) {
        EXPECT_EQ(changed, s.state != before);
      }
      // The time of the state moves with a change of state; for steps that keep the state it is
      // not checked.
      if (s.state != before) {
        EXPECT_EQ(m.since(), s.time);
      }
      before = s.state;
    }
  }
}

TEST(AlarmTest, KeepsTheLastGoodValueAndWhenItRaised) {
  AlarmMachine m(Above(10));
  // No on-delay, so the alarm is raised at time 3 by this very reading. The failure at 4 must
  // leave both the value and that time alone.
  m.Step(12.5, 3);
  m.Step(std::nullopt, 4);
  EXPECT_EQ(m.value(), 12.5);
  EXPECT_EQ(m.raisedAt(), 3);
  // The status is filled in by hand, as DescribeAlarm() takes only the rule from the machine; the
  // machine itself is unknown at this point.
  AlarmStatus st;
  st.state = AlarmState::kActive;
  st.value = 12.5;
  EXPECT_EQ(DescribeAlarm(m.rule(), st),
            "hot (medium): active, temperature 12.5 above 10");
  // A cleared alarm is worded differently: 9 is not above 10, so the text gives the value and the
  // limit separately.
  st.value = 9;
  st.state = AlarmState::kCleared;
  EXPECT_EQ(DescribeAlarm(m.rule(), st),
            "hot (medium): cleared, temperature 9, limit above 10");
}

TEST(AlarmTest, SeveritiesByName) {
  for (const Severity s : {Severity::kCritical, Severity::kHigh,
                           Severity::kMedium, Severity::kLow}) {
    // Each name must lead back to its severity, and a name outside the list gives nothing rather
    // than a default.
    EXPECT_EQ(SeverityNamed(SeverityName(s)), s);
  }
  EXPECT_EQ(SeverityNamed("urgent"), std::nullopt);
  EXPECT_EQ(SeverityNames(), "critical, high, medium, low");
}

}  // namespace
}  // namespace tavix::service
