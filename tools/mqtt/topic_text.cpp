/*
 * Decides which text may go into MQTT topics and device names. CheckTopicText applies MQTT's own
 * rules, and CheckDeviceName adds a length limit and bans the characters that would split a topic
 * level or act as wildcards. Both return an explanation on failure and nothing on success.
 * SanitizeDeviceName replaces the same banned characters instead of reporting them.
 */
#include "mqtt/topic_text.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdio>

namespace tavix::mqtt {
namespace {

bool Control(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
  // characters without the cast.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool Forbidden(char c) {
  return c == '/' || c == '+' || c == '#' || c == ' ' || Control(c);
}

// "a tab", "the control character 0x01": what a message names.
std::string CharacterName(char c) {
  switch (c) {
    case ' ':
      return "a space";
    case '\t':
      return "a tab";
    case '\n':
    case '\r':
      return "a line break";
    default:
      break;
  }
  if (Control(c)) {
    // Room for "0x", two digits and the terminating null.
    char hex[5];
    std::snprintf(hex, sizeof hex, "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    return std::string("the control character ") + hex;
  }
  return std::string("the character '") + c + "'";
}

}  // namespace

// Topics and client ids are UTF-8 in MQTT, without control characters.
std::optional<std::string> CheckTopicText(const std::string& what,
                                          std::string_view text) {
  // Looked for before the UTF-8 check, which rejects control characters too but could not say
  // which one it met.
  const auto control = std::find_if(text.begin(), text.end(), Control);
  if (control != text.end()) {
    return what + " holds " + CharacterName(*control) +
           ", which MQTT does not allow in a topic";
  }
  if (mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) !=
      MOSQ_ERR_SUCCESS) {
    return what +
           " is not valid UTF-8 text (or holds a code point MQTT does not "
           "allow in a topic: U+0080..U+009F or a non-character)";
  }
  return std::nullopt;
}

std::optional<std::string> CheckDeviceName(std::string_view name) {
  if (name.empty()) return "the device name is empty";
  if (name.size() > kDeviceNameMax) {
    return "the device name is longer than " + std::to_string(kDeviceNameMax) +
           " bytes";
  }
  if (auto bad = CheckTopicText("the device name", name)) return bad;
  // Going byte by byte is enough: in valid UTF-8 the bytes of a multi-byte character are all 0x80
  // or above and match nothing forbidden.
  for (char c : name) {
    if (Forbidden(c)) {
      return "the device name '" + std::string(name) + "' holds " +
             CharacterName(c) +
             ", which a topic level cannot hold ('/', '+', '#' and spaces are "
             "not allowed)";
    }
  }
  return std::nullopt;
}

// Replaces byte for byte, so "dev/room 1" becomes "dev_room_1" and the length stays the same.
// Empty, overlong or invalid UTF-8 input remains so, which is for CheckDeviceName to catch, and
// different inputs can give one name: "a/b" and "a b" both become "a_b".
std::string SanitizeDeviceName(std::string_view raw) {
  std::string s(raw);
  for (char& c : s) {
    if (Forbidden(c)) c = '_';
  }
  return s;
}

}  // namespace tavix::mqtt
