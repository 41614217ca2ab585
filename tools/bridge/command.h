// A command for the device, read from an MQTT message and checked against
// the ranges the tool accepts before anything reaches the device.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "topics.h"

namespace tavix::bridge {

struct Request {
  CommandKind kind = CommandKind::kCal;
  int channel = 0;    // analog output
  int setting = 0;    // analog output's setting byte
  int address = 0;    // EEPROM word
  int value = 0;      // digital outputs, analog output value or EEPROM word
  bool load = false;  // analog output: load only, applied by set/da/update
};

struct Decoded {
  std::optional<Request> command;  // empty when the message is refused
  nlohmann::json id;               // the request's "id", null when none
  std::string error;               // why it was refused
};

// Reads the payload of a message on `topic`. A payload is a JSON object
// ({"value": 5, "id": "a1"}), or for the commands that take a value a bare
// number; set/da/update and cal take an empty payload or an object with at
// most an "id".
Decoded DecodeCommand(const CommandTopic& topic, std::string_view payload);

// The "id" of a payload that is a JSON object, for answering a message that
// is refused before its payload is read; null when there is none.
nlohmann::json RequestId(std::string_view payload);

}  // namespace tavix::bridge
