// The MQTT topics of one device behind the bridge: every name is made here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "operations.h"

namespace tavix::bridge {

// What a topic under tavix/<name>/ asks the device to do: the topics are
// those of the operations' table (operations.h).
struct CommandTopic {
  service::Op op;      // the first operation of the topic; a payload's "mode"
                       // may pick another of the same topic
  int index = 0;       // analog output channel or EEPROM address
  std::string suffix;  // "set/da/3": what the result names
};

// Why a device name cannot be used in topics, or nothing when it can.
std::optional<std::string> CheckDeviceName(std::string_view name);

// Replaces what a device name may not hold ('/', '+', '#', spaces, control
// characters) with '_', so that host names and device paths make names.
std::string SanitizeDeviceName(std::string_view raw);

class Topics {
 public:
  explicit Topics(std::string name);

  const std::string& name() const { return name_; }
  const std::string& base() const { return base_; }  // "tavix/<name>"
  std::string Status() const;                        // online / offline
  std::string Info() const;
  std::string AnalogInput(int channel) const;
  std::string DigitalInputs() const;
  std::string Result() const;
  // Subscriptions that carry this device's commands.
  std::string SetFilter() const;  // tavix/<name>/set/#
  std::string Cal() const;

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
};

// The topic on which Home Assistant announces itself.
inline constexpr const char* kHomeAssistantStatus = "homeassistant/status";

}  // namespace tavix::bridge
