// A command for the device, read from an MQTT message and checked against
// the ranges of its operation (operations.h) before anything reaches the
// device.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/topics.h"

namespace tavix::bridge {

// The longest "id" a command may give, in bytes: it is echoed in the answer.
inline constexpr std::size_t kIdMax = 128;
// The longest lease a command may ask for, in seconds.
inline constexpr double kLeaseMax = 86400;

struct Decoded {
  std::optional<service::Command> command;  // empty when refused
  nlohmann::json id;  // the request's "id", null when none
  std::string error;  // why it was refused
  // set/do/<bit>: the bit's new state; the command's value is made from
  // the outputs' read-back when it is sent.
  bool on = false;
  // "lease": seconds the output keeps the command unless it comes again;
  // then it goes to its safe value (set/do, set/do/<bit>, set/da/<channel>).
  std::optional<double> lease;
};

// Reads the payload of a message on `topic`. A payload is a JSON object
// ({"value": 5, "id": "a1"}) of the operation's fields but the one the topic
// gives, and "mode" where operations share the topic; or for the commands
// that take a value a bare number. set/da/update and cal take an empty
// payload or an object with at most an "id"; set/do/<bit> takes ON or OFF
// (plain text, as Home Assistant's switch sends) or {"value": true|false}.
// An output's command may add "lease": SECONDS.
Decoded DecodeCommand(const CommandTopic& topic, std::string_view payload);

// The "id" of a payload that is a JSON object, for answering a message that
// is refused before its payload is read; null when there is none.
nlohmann::json RequestId(std::string_view payload);

}  // namespace tavix::bridge
