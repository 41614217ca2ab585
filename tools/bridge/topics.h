// The MQTT topics of one device behind the bridge: every name is made here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/topic_text.h"
#include "service/operations.h"

namespace tavix::bridge {

// What a topic under tavix/<name>/ asks the device to do: the topics are
// those of the operations' table (operations.h).
struct CommandTopic {
  service::Op op;      // the first operation of the topic; a payload's "mode"
                       // may pick another of the same topic
  int index = 0;       // analog output channel, EEPROM address or bit
  std::string suffix;  // "set/da/3": what the result names
  // set/do/<bit>: one digital output, the others as the device has them
  bool bit = false;
};

// The digital outputs and inputs a state topic per bit is published for.
inline constexpr int kOutputBits = 8;
inline constexpr int kInputBits = 16;
// The longest MQTT 5 response topic a command may give, in bytes.
inline constexpr std::size_t kResponseTopicMax = 256;

// The device names' rule is the log's too (topic_text.h).
using mqtt::CheckDeviceName;
using mqtt::SanitizeDeviceName;

// Why a --response-prefix cannot be used, or nothing when it can: topic
// levels ("replies", "site/replies") outside $ and tavix/.
std::optional<std::string> CheckResponsePrefix(std::string_view prefix);

class Topics {
 public:
  // `alarms`: the names of the channel file's alarms, each with a state
  // topic and an acknowledgement topic.
  explicit Topics(std::string name, std::vector<std::string> alarms = {});

  const std::string& name() const { return name_; }
  const std::string& base() const { return base_; }  // "tavix/<name>"
  std::string Status() const;                        // online / offline
  std::string Info() const;
  std::string AnalogInput(int channel) const;
  std::string DigitalInputs() const;
  std::string Result() const;
  std::string Events() const;  // the device's connection events
  // The device's state as it last reported it, retained.
  std::string DigitalOutputsState() const;        // state/do
  std::string DigitalOutputState(int bit) const;  // state/do/<bit>
  std::string AnalogOutputState(int channel) const;
  std::string DigitalInputState(int bit) const;  // state/di/<bit>
  // state/alarm/<name>: the alarm's state, retained.
  std::string AlarmState(const std::string& alarm) const;
  // ack/<name>: a message there acknowledges the alarm.
  std::string AlarmAck(const std::string& alarm) const;
  std::string AckFilter() const;  // tavix/<name>/ack/+
  // The alarm an acknowledgement topic names: nothing for another topic;
  // an error text for ack/<name> of no alarm of the file.
  struct Ack {
    bool ours = false;
    std::string alarm;  // one of the alarms
    std::string error;  // ours, but no such alarm
  };
  Ack ParseAck(std::string_view topic) const;
  const std::vector<std::string>& alarms() const { return alarms_; }
  std::string StateFilter() const;  // tavix/<name>/state/#
  // Subscriptions that carry this device's commands.
  std::string SetFilter() const;  // tavix/<name>/set/#
  std::string GetFilter() const;  // tavix/<name>/get/#
  std::string Cal() const;
  // The command topic of one digital output: set/do/<bit>.
  std::string DigitalOutputCommand(int bit) const;

  // Why a command's MQTT 5 response topic cannot be answered on, or
  // nothing when it can: a topic to publish to (UTF-8, no wildcards, at
  // most kResponseTopicMax bytes) that is this device's result topic
  // (tavix/<name>/result or under it) or under `prefix` (the bridge's
  // --response-prefix; empty: none), so that no requester can make the
  // bridge publish on another system's topics.
  std::optional<std::string> CheckResponseTopic(std::string_view topic,
                                                std::string_view prefix) const;

  // Whether the bridge alone writes `topic`: the status, the info and the
  // state topics it publishes (and state/eeprom/<address>, which earlier
  // versions published), so that what another client left there is put
  // right.
  bool OwnsRetained(std::string_view topic) const;

  // The command a topic names: nothing for a topic that is not one of this
  // device's command topics. A command topic with a bad channel or address
  // yields an error text instead.
  struct Parsed {
    std::optional<CommandTopic> command;
    std::string error;  // when command is empty but the topic is ours
    bool ours = false;
  };
  Parsed ParseCommand(std::string_view topic) const;

 private:
  std::string name_;
  std::string base_;
  std::vector<std::string> alarms_;
};

// The topic on which Home Assistant announces itself.
inline constexpr const char* kHomeAssistantStatus = "homeassistant/status";

}  // namespace tavix::bridge
