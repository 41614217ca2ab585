// The device's state on the broker: the retained state topics and the
// events, made from the device model (device_model.h) as the device last
// reported itself, never from what was asked of it.
#pragma once

#include <optional>
#include <vector>

#include "bridge/topics.h"
#include "mqtt/message.h"
#include "service/device_model.h"

namespace tavix::bridge {

// "ON" and "OFF": a bit's state, as Home Assistant's switches expect.
const char* BitText(bool on);

// The retained state topics of the whole state: the digital outputs (the
// byte and each bit), each analog output and each digital input bit; those
// the device has not yet reported are left out. EEPROM words have none:
// any client could make one per address (65 536) for every newcomer to
// receive, so a word read or written is answered to its requester only.
// `wallStart` is the model's time 0 in seconds since 1970.
// `alarms`: the service's rules, an alarm's state topic each
// (Topics::AlarmState, AlarmPayload).
std::vector<mqtt::Message> StateMessages(
    const Topics& topics, const service::DeviceState& state, double wallStart,
    const std::vector<service::AlarmRule>& alarms = {});

// What one change of the model publishes: the retained state topics it
// updates, and for an event of the connection a message on the events
// topic (with the device id and info word the model last had). A
// failed or refused command publishes nothing.
struct ChangeMessages {
  std::vector<mqtt::Message> state;
  std::optional<mqtt::Message> event;
};
// An alarm event also updates the alarm's state topic, and the event names
// the alarm, its state and severity.
ChangeMessages MessagesOf(const Topics& topics, const service::Change& change,
                          const service::Reported& deviceId,
                          const service::Reported& infoWord, double wallStart,
                          const std::vector<service::AlarmRule>& alarms = {});

// An alarm's retained state: {"state": "active", "severity": "high",
// "input": ..., "above"|"below"|"when": limit, "value": last good reading or
// null, "time": when the state changed, "raised": when it last raised or
// null}, times in seconds since 1970.
std::string AlarmPayload(const service::AlarmRule& rule,
                         const service::AlarmStatus& status, double wallStart);

}  // namespace tavix::bridge
