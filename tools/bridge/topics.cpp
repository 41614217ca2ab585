#include "topics.h"

#include <mosquitto.h>

#include "number.h"

namespace tavix::bridge {
namespace {

bool Forbidden(char c) {
  return c == '/' || c == '+' || c == '#' || c == ' ' ||
         static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

constexpr std::string_view kSetDo = "set/do";
constexpr std::string_view kSetDa = "set/da/";
constexpr std::string_view kSetEeprom = "set/eeprom/";
constexpr std::string_view kCal = "cal";
constexpr std::string_view kUpdate = "update";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> CheckDeviceName(std::string_view name) {
  if (name.empty()) return "the device name is empty";
  if (name.size() > 100) return "the device name is longer than 100 bytes";
  // Topics and client ids are UTF-8 in MQTT.
  if (mosquitto_validate_utf8(name.data(), static_cast<int>(name.size())) !=
      MOSQ_ERR_SUCCESS) {
    return "the device name is not valid UTF-8 text";
  }
  for (char c : name) {
    if (Forbidden(c)) {
      return "the device name '" + std::string(name) +
             "' holds a character that a topic level cannot ('/', '+', '#', "
             "a space or a control character)";
    }
  }
  return std::nullopt;
}

std::string SanitizeDeviceName(std::string_view raw) {
  std::string s(raw);
  for (char& c : s) {
    if (Forbidden(c)) c = '_';
  }
  return s;
}

Topics::Topics(std::string name)
    : name_(std::move(name)), base_("tavix/" + name_) {}

std::string Topics::Status() const { return base_ + "/status"; }
std::string Topics::Info() const { return base_ + "/info"; }
std::string Topics::AnalogInput(int channel) const {
  return base_ + "/ai/" + std::to_string(channel);
}
std::string Topics::DigitalInputs() const { return base_ + "/di"; }
std::string Topics::Result() const { return base_ + "/result"; }
std::string Topics::SetFilter() const { return base_ + "/set/#"; }
std::string Topics::Cal() const { return base_ + "/" + std::string(kCal); }

Topics::Parsed Topics::ParseCommand(std::string_view topic) const {
  Parsed p;
  if (!StartsWith(topic, base_) || topic.size() <= base_.size() ||
      topic[base_.size()] != '/') {
    return p;
  }
  const std::string_view rest = topic.substr(base_.size() + 1);
  if (!StartsWith(rest, "set/") && rest != kCal) return p;
  p.ours = true;
  const std::string suffix(rest);
  auto indexed = [&](std::string_view prefix, const char* what, cli::Range span,
                     CommandKind kind) {
    const std::string_view text = rest.substr(prefix.size());
    const auto n = ParseNumber(text);
    if (!n) {
      p.error = NotANumber(what, text);
    } else if (*n < span.lo || *n > span.hi) {
      p.error = OutOfRange(what, *n, span);
    } else {
      p.command = CommandTopic{kind, static_cast<int>(*n), suffix};
    }
  };
  if (rest == kSetDo) {
    p.command = CommandTopic{CommandKind::kDo, 0, suffix};
  } else if (rest == kCal) {
    p.command = CommandTopic{CommandKind::kCal, 0, suffix};
  } else if (StartsWith(rest, kSetDa)) {
    if (rest.substr(kSetDa.size()) == kUpdate) {
      p.command = CommandTopic{CommandKind::kDaUpdate, 0, suffix};
    } else {
      indexed(kSetDa, "channel", cli::kChannelRange, CommandKind::kDaWrite);
    }
  } else if (StartsWith(rest, kSetEeprom)) {
    indexed(kSetEeprom, "address", cli::kAddressRange,
            CommandKind::kEepromWrite);
  } else {
    p.error = "no such command topic: " + std::string(topic) +
              " (the commands are set/do, set/da/<channel>, set/da/update, "
              "set/eeprom/<address> and cal)";
  }
  return p;
}

}  // namespace tavix::bridge
