/*
 * Follows one alarm through its states as readings arrive, and words the result. Step weighs each
 * reading against the rule's limit, deadband and delays, and Acknowledge drops the mark a raise
 * has set. The visible state is not stored: state() derives it from known_, raised_ and
 * unacknowledged_, and Changed stamps the time when it differs from before. The caller supplies
 * `now`, in the unit of the delays.
 */
#include "service/alarm.h"

#include <cstdio>

namespace tavix::service {
namespace {

// The one table of the names: what the channel file, the events and every
// front end say.
struct StateName {
  AlarmState state;
  const char* name;
};
constexpr StateName kStateNames[] = {
    {AlarmState::kNormal, "normal"},
    {AlarmState::kActive, "active"},
    {AlarmState::kAcknowledged, "acknowledged"},
    {AlarmState::kCleared, "cleared"},
    {AlarmState::kUnknown, "unknown"},
};
struct SeverityEntry {
  Severity severity;
  const char* name;
};
constexpr SeverityEntry kSeverities[] = {
    {Severity::kCritical, "critical"},
    {Severity::kHigh, "high"},
    {Severity::kMedium, "medium"},
    {Severity::kLow, "low"},
};

// Six significant digits: 12.3456789 becomes "12.3457".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

const char* AlarmStateName(AlarmState state) {
  for (const StateName& s : kStateNames) {
    if (s.state == state) return s.name;
  }
  return "?";
}

const char* SeverityName(Severity severity) {
  for (const SeverityEntry& s : kSeverities) {
    if (s.severity == severity) return s.name;
  }
  return "?";
}

std::optional<Severity> SeverityNamed(const std::string& name) {
  for (const SeverityEntry& s : kSeverities) {
    if (name == s.name) return s.severity;
  }
  return std::nullopt;
}

std::string SeverityNames() {
  std::string names;
  for (const SeverityEntry& s : kSeverities) {
    if (!names.empty()) names += ", ";
    names += s.name;
  }
  return names;
}

bool AlarmMachine::Condition(double v) const {
  switch (rule_.test) {
    case AlarmRule::Test::kAbove:
      return v > rule_.limit;
    case AlarmRule::Test::kBelow:
      return v < rule_.limit;
    case AlarmRule::Test::kIs:
      return v == rule_.limit;
  }
  return false;
}

// Not the opposite of Condition: between the two lies the deadband, where a raised alarm stays
// raised. With kAbove, limit 50 and deadband 2, 50.1 raises, 49 changes nothing and 48 returns.
// kIs uses no deadband.
bool AlarmMachine::Returned(double v) const {
  switch (rule_.test) {
    case AlarmRule::Test::kAbove:
      return v <= rule_.limit - rule_.deadband;
    case AlarmRule::Test::kBelow:
      return v >= rule_.limit + rule_.deadband;
    case AlarmRule::Test::kIs:
      return v != rule_.limit;
  }
  return false;
}

// Unknown only hides the other two flags; they are kept, so the next reading brings the earlier
// state back.
AlarmState AlarmMachine::state() const {
  if (!known_) return AlarmState::kUnknown;
  if (raised_) {
    return unacknowledged_ ? AlarmState::kActive : AlarmState::kAcknowledged;
  }
  return unacknowledged_ ? AlarmState::kCleared : AlarmState::kNormal;
}

bool AlarmMachine::Changed(AlarmState before, double now) {
  if (state() == before) return false;
  since_ = now;
  return true;
}

bool AlarmMachine::Step(std::optional<double> value, double now) {
  const AlarmState before = state();
  if (!value) {
    // Not seen: the hold of a delay starts again at the next reading.
    known_ = false;
    holdingSince_.reset();
    return Changed(before, now);
  }
  known_ = true;
  value_ = value;
  // Towards a raise while normal or cleared, towards a clear while raised.
  const bool towards = raised_ ? Returned(*value) : Condition(*value);
  // A single reading that does not support the change restarts the hold, so a delay needs an
  // unbroken run.
  if (!towards) {
    holdingSince_.reset();
    return Changed(before, now);
  }
  if (!holdingSince_) holdingSince_ = now;
  const double delay = raised_ ? rule_.offDelay : rule_.onDelay;
  // With onDelay 5 and the condition first met at 100, a reading at 104 still waits and one at 105
  // raises. A delay of 0 acts on the first reading.
  if (now - *holdingSince_ >= delay) {
    holdingSince_.reset();
    raised_ = !raised_;
    if (raised_) {
      // Set again on each raise, and left alone on a clear: an alarm already acknowledged goes
      // straight to normal, another to cleared.
      unacknowledged_ = true;
      raisedAt_ = now;
    }
  }
  return Changed(before, now);
}

// Also works while the state is unknown: it returns true, though the visible state and since_ stay
// as they are.
bool AlarmMachine::Acknowledge(double now) {
  if (!unacknowledged_) return false;
  const AlarmState before = state();
  unacknowledged_ = false;
  Changed(before, now);
  return true;
}

std::string DescribeAlarm(const AlarmRule& rule, const AlarmStatus& status) {
  std::string text = rule.name + " (" + SeverityName(rule.severity) +
                     "): " + AlarmStateName(status.state);
  if (!status.value) return text;
  text += ", " + rule.input + " " + Number(*status.value);
  // The wording follows the value, not the state: with limit 50, 51 reads "51 above 50", while 49
  // inside the deadband reads "49, limit above 50".
  switch (rule.test) {
    case AlarmRule::Test::kAbove:
      return text +
             (*status.value > rule.limit ? " above " : ", limit above ") +
             Number(rule.limit);
    case AlarmRule::Test::kBelow:
      return text +
             (*status.value < rule.limit ? " below " : ", limit below ") +
             Number(rule.limit);
    case AlarmRule::Test::kIs:
      return text + ", alarm when " + Number(rule.limit);
  }
  return text;
}

}  // namespace tavix::service
