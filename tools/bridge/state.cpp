/*
 * Turns the device model's state and its changes into MQTT messages, keeping nothing between
 * calls. StateMessages walks a whole state and MessagesOf handles a single change; both go through
 * the same helpers for outputs, inputs and alarms, so a topic gets the same payload by either
 * path. The helpers append to a vector their caller owns, and append nothing for a value that is
 * not known. The model counts time from its own zero, so payloads that carry a time add the
 * wall-clock start to it.
 */
#include "bridge/state.h"

#include <nlohmann/json.hpp>

namespace tavix::bridge {

using mqtt::Message;

namespace {

using nlohmann::json;

// The `true` is the retain flag: a client that subscribes later still gets the last state.
Message Retained(std::string topic, std::string payload) {
  return Message{std::move(topic), std::move(payload), 1, true, {}};
}

// {"value":..,"commanded":..|null,"time":..}: the read-back and what this
// run last commanded (null: nothing yet).
std::string OutputPayload(const service::Output& o, double wallStart) {
  // The time is that of the read-back, not of the command: a start of 1000 and a read-back at 2.5
  // give 1002.5.
  json j{{"value", o.readBack.value},
         {"commanded", o.commanded.known() ? json(o.commanded.value) : json()},
         {"time", wallStart + o.readBack.time}};
  // Unlike `commanded`, this key is left out, not set to null, while nothing is known.
  if (o.loaded.known()) j["loaded"] = o.loaded.value;
  return j.dump();
}

void DigitalOutputs(const Topics& t, const service::Output& o, double start,
                    std::vector<Message>& out) {
  // A known `commanded` alone publishes nothing; the read-back decides.
  if (!o.readBack.known()) return;
  out.push_back(Retained(t.DigitalOutputsState(), OutputPayload(o, start)));
  for (int bit = 0; bit < kOutputBits; ++bit) {
    // Bit 0 is the lowest: a read-back of 165 (10100101) gives ON for bits 0, 2, 5 and 7 and OFF
    // for the others.
    out.push_back(Retained(t.DigitalOutputState(bit),
                           BitText(((o.readBack.value >> bit) & 1) != 0)));
  }
}

void AnalogOutput(const Topics& t, int channel, const service::Output& o,
                  double start, std::vector<Message>& out) {
  if (!o.readBack.known()) return;
  out.push_back(
      Retained(t.AnalogOutputState(channel), OutputPayload(o, start)));
}

void DigitalInputs(const Topics& t, const service::Reported& r,
                   std::vector<Message>& out) {
  if (!r.known()) return;
  for (int bit = 0; bit < kInputBits; ++bit) {
    out.push_back(Retained(t.DigitalInputState(bit),
                           BitText(((r.value >> bit) & 1) != 0)));
  }
}

// The result is the JSON key under which AlarmPayload puts the limit, as in {"above": 80}.
const char* TestName(service::AlarmRule::Test test) {
  switch (test) {
    case service::AlarmRule::Test::kAbove:
      return "above";
    case service::AlarmRule::Test::kBelow:
      return "below";
    case service::AlarmRule::Test::kIs:
      return "when";
  }
  return "?";
}

void Alarm(const Topics& t, const std::vector<service::AlarmRule>& rules,
           const service::AlarmStatus& a, double start,
           std::vector<Message>& out) {
  // A status names its rule by position. An index past the end, as with an empty rule list, yields
  // no message instead of a read out of range.
  if (a.index >= rules.size()) return;
  out.push_back(Retained(t.AlarmState(rules[a.index].name),
                         AlarmPayload(rules[a.index], a, start)));
}

}  // namespace

const char* BitText(bool on) { return on ? "ON" : "OFF"; }

std::string AlarmPayload(const service::AlarmRule& rule,
                         const service::AlarmStatus& status, double wallStart) {
  // A negative `since` or `raised` stands for no time and becomes null; 0 is a real time, the
  // start itself.
  json j{{"state", service::AlarmStateName(status.state)},
         {"severity", service::SeverityName(rule.severity)},
         {"input", rule.input},
         {TestName(rule.test), rule.limit},
         {"value", status.value ? json(*status.value) : json()},
         {"time", status.since >= 0 ? json(wallStart + status.since) : json()},
         {"raised",
          status.raised >= 0 ? json(wallStart + status.raised) : json()}};
  // By default dump() throws on text that is not valid UTF-8; `replace` writes a replacement
  // character instead, so the message still goes out. The -1 keeps it on one line.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<Message> StateMessages(
    const Topics& topics, const service::DeviceState& state, double wallStart,
    const std::vector<service::AlarmRule>& alarms) {
  std::vector<Message> out;
  DigitalOutputs(topics, state.digitalOutputs, wallStart, out);
  for (const auto& [channel, o] : state.analogOutputs) {
    AnalogOutput(topics, channel, o, wallStart, out);
  }
  DigitalInputs(topics, state.digitalInputs, out);
  for (const service::AlarmStatus& a : state.alarms) {
    Alarm(topics, alarms, a, wallStart, out);
  }
  return out;
}

ChangeMessages MessagesOf(const Topics& topics, const service::Change& change,
                          const service::Reported& deviceId,
                          const service::Reported& infoWord, double wallStart,
                          const std::vector<service::AlarmRule>& alarms) {
  ChangeMessages m;
  using Kind = service::Change::Kind;
  switch (change.kind) {
    case Kind::kDigitalOutputs:
      DigitalOutputs(topics, change.output, wallStart, m.state);
      break;
    case Kind::kAnalogOutput:
      AnalogOutput(topics, change.index, change.output, wallStart, m.state);
      break;
    case Kind::kDigitalInputs:
      DigitalInputs(topics, change.value, m.state);
      break;
    case Kind::kEvent: {
      json j{{"event", service::EventName(change.event.kind)},
             {"time", wallStart + change.event.time},
             {"message", change.event.text}};
      if (deviceId.known()) j["device_id"] = deviceId.value;
      if (infoWord.known()) j["info_word"] = infoWord.value;
      const service::AlarmStatus& a = change.event.alarm;
      // `alarm` counts for alarm events only. An alarm event whose index has no rule is still
      // published, but without these three keys and without a state message.
      if (change.event.kind == service::EventKind::kAlarm &&
          a.index < alarms.size()) {
        j["alarm"] = alarms[a.index].name;
        j["state"] = service::AlarmStateName(a.state);
        j["severity"] = service::SeverityName(alarms[a.index].severity);
        Alarm(topics, alarms, a, wallStart, m.state);
      }
      // Not retained: an event happened once, and a later subscriber must not take it for a new
      // one.
      m.event = Message{topics.Events(),
                        j.dump(-1, ' ', false, json::error_handler_t::replace),
                        1,
                        false,
                        {}};
      break;
    }
    case Kind::kEeprom:       // answered to the requester only
    case Kind::kIdentity:     // in the info topic
    case Kind::kCalibration:  // answered on the result topic
    case Kind::kFailure:      // the state stays as the device reported it
      break;
  }
  return m;
}

}  // namespace tavix::bridge
