// An alarm: a limit on one reading, with a deadband and delays so that a
// noisy value raises once per real excursion, and the states of alarm
// management (normal, active, acknowledged, cleared) plus unknown while no
// reading can be had. The machine is pure: every step is given its reading
// and the time, so the tests drive it without a clock or a device.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tavix::service {

enum class AlarmState {
  kNormal,        // not raised, nothing to acknowledge
  kActive,        // raised, not acknowledged
  kAcknowledged,  // raised, acknowledged
  kCleared,       // returned to normal, not yet acknowledged
  kUnknown,       // the device is offline or the reading failed
};
enum class Severity { kCritical, kHigh, kMedium, kLow };

// The names as every front end shows them: "normal", "active", ...; and
// "critical", "high", "medium", "low".
const char* AlarmStateName(AlarmState state);
const char* SeverityName(Severity severity);
std::optional<Severity> SeverityNamed(const std::string& name);
// The severities' names, comma-separated, for messages: "critical, high, ...".
std::string SeverityNames();

struct AlarmRule {
  std::string name;
  std::string input;  // the reading's name, for messages
  enum class Test {
    kAbove,  // raised when the value exceeds limit
    kBelow,  // raised when the value falls under limit
    kIs,     // raised when the value equals limit (a digital line's 0 or 1)
  } test = Test::kAbove;
  double limit = 0;
  // Above: clears only once the value is at or under limit - deadband (below:
  // at or over limit + deadband); in between, the alarm stays as it is.
  double deadband = 0;
  double onDelay = 0;   // seconds the condition holds before it raises
  double offDelay = 0;  // seconds the return holds before it clears
  Severity severity = Severity::kMedium;
};

// What an alarm is, as the device model and the front ends show it.
struct AlarmStatus {
  std::size_t index = 0;  // in the service's rules
  AlarmState state = AlarmState::kUnknown;
  std::optional<double> value;  // the last good reading
  double since = -1;            // when the state last changed; -1: never
  double raised = -1;           // when it last raised; -1: never
};

class AlarmMachine {
 public:
  explicit AlarmMachine(AlarmRule rule) : rule_(std::move(rule)) {}

  // One reading at `now` (seconds, never decreasing); std::nullopt: the
  // reading failed, which neither raises nor clears and breaks a delay's
  // hold. True when the state changed.
  bool Step(std::optional<double> value, double now);
  // The device is offline: unknown, as a failed reading.
  bool Offline(double now) { return Step(std::nullopt, now); }
  // An operator saw it: active becomes acknowledged, cleared normal (also
  // while unknown, where it shows once a reading comes). True when it
  // changed anything.
  bool Acknowledge(double now);

  AlarmState state() const;
  const AlarmRule& rule() const { return rule_; }
  std::optional<double> value() const { return value_; }
  double since() const { return since_; }
  double raisedAt() const { return raisedAt_; }

 private:
  bool Condition(double v) const;  // the limit is crossed
  bool Returned(double v) const;   // back past the deadband
  bool Changed(AlarmState before, double now);

  AlarmRule rule_;
  bool known_ = false;  // the last reading was good
  bool raised_ = false;
  bool unacknowledged_ = false;
  std::optional<double> value_;
  std::optional<double> holdingSince_;  // the condition, or the return
  double since_ = -1;
  double raisedAt_ = -1;
};

// The alarm in words, as its events say: "tank_high (high): active,
// temperature 81.2 above 80".
std::string DescribeAlarm(const AlarmRule& rule, const AlarmStatus& status);

}  // namespace tavix::service
