/*
 * Builds the MQTT topics of one device, which lie under tavix/ and its name, and turns an incoming
 * command topic back into an operation and its index. The command paths and the limits of their
 * numbers come from the service layer's table of operations, so parsing, subscribing and the error
 * texts agree with each other. The constructor takes a name as it is, so CheckDeviceName has to
 * pass it first; SanitizeDeviceName only helps to get there. Bad input is reported in the return
 * value, as a text or in Parsed.
 */
#include "topics.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "number.h"

namespace tavix::bridge {
namespace {

// A slash would add a topic level, and '+' and '#' are wildcards. The cast matters where char is
// signed: the UTF-8 bytes of a letter such as é would be negative and pass for control characters.
bool Forbidden(char c) {
  return c == '/' || c == '+' || c == '#' || c == ' ' ||
         static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// Command topics are set/..., get/... and the calibration's.
constexpr std::string_view kSet = "set/";
constexpr std::string_view kGet = "get/";
constexpr std::string_view kRoot = "tavix/";

// substr stops at the end of s, so a text shorter than the prefix compares unequal and does not
// throw.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "set/do, set/da/<channel>, ... and cal": every command topic, once.
std::string TopicList() {
  std::vector<std::string> topics;
  for (service::Op op : service::AllOps()) {
    const service::OpSpec& entry = service::SpecOf(op);
    // An operation without a path cannot be called by topic.
    if (entry.topic.path == nullptr) continue;
    std::string t = entry.topic.path;
    if (entry.topic.indexed) {
      // An indexed path ends just before its number, so the field's name completes it, as in
      // set/da/<channel>.
      t += std::string("<") + service::SpecOf(entry.params[0].arg).field + ">";
    }
    // Several operations may share one topic, which is listed where it first appears.
    if (std::find(topics.begin(), topics.end(), t) == topics.end()) {
      topics.push_back(t);
    }
  }
  // The form for a single bit is not in the table; ParseCommand handles it separately, so it is
  // added by hand.
  topics.push_back(std::string(service::SpecOf(service::Op::kDO).topic.path) +
                   "/<bit>");
  std::string list;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // Three topics read "a, b and c": no separator before the first, " and " before the last.
    list += (i == 0 ? "" : i + 1 == topics.size() ? " and " : ", ") + topics[i];
  }
  return list;
}

}  // namespace

// Returns the reason a name is unfit, or nothing when it is fit. The length is in bytes, not
// letters, and the text is known to be valid UTF-8 before it is quoted in a message.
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

// Works byte by byte and keeps the length: "lab 1" becomes "lab_1". An empty, overlong or badly
// encoded name stays so, and "lab 1" and "lab/1" end up the same.
std::string SanitizeDeviceName(std::string_view raw) {
  std::string s(raw);
  for (char& c : s) {
    if (Forbidden(c)) c = '_';
  }
  return s;
}

// The base is built from the member because the argument has been moved from, which relies on
// name_ being declared before base_.
Topics::Topics(std::string name)
    : name_(std::move(name)), base_(std::string(kRoot) + name_) {}

std::string Topics::Status() const { return base_ + "/status"; }
std::string Topics::Info() const { return base_ + "/info"; }
std::string Topics::AnalogInput(int channel) const {
  return base_ + "/ai/" + std::to_string(channel);
}
std::string Topics::DigitalInputs() const { return base_ + "/di"; }
std::string Topics::Result() const { return base_ + "/result"; }
std::string Topics::Events() const { return base_ + "/events"; }
std::string Topics::DigitalOutputsState() const { return base_ + "/state/do"; }
std::string Topics::DigitalOutputState(int bit) const {
  return DigitalOutputsState() + "/" + std::to_string(bit);
}
std::string Topics::AnalogOutputState(int channel) const {
  return base_ + "/state/da/" + std::to_string(channel);
}
std::string Topics::DigitalInputState(int bit) const {
  return base_ + "/state/di/" + std::to_string(bit);
}
std::string Topics::EepromState(int address) const {
  return base_ + "/state/eeprom/" + std::to_string(address);
}
// '#' matches all levels below, so one subscription covers set/do as well as set/do/3.
std::string Topics::SetFilter() const {
  return base_ + "/" + std::string(kSet) + "#";
}
std::string Topics::GetFilter() const {
  return base_ + "/" + std::string(kGet) + "#";
}
// ParseCommand accepts this path beside set/ and get/.
std::string Topics::Cal() const {
  return base_ + "/" + service::SpecOf(service::Op::kCAL).topic.path;
}
std::string Topics::DigitalOutputCommand(int bit) const {
  return base_ + "/" + service::SpecOf(service::Op::kDO).topic.path + "/" +
         std::to_string(bit);
}

std::optional<std::string> Topics::CheckResponseTopic(
    std::string_view topic) const {
  // This has to come first, as the test on the first character further down needs one.
  if (topic.empty()) return "the response topic is empty";
  if (topic.size() > kResponseTopicMax) {
    return "the response topic is longer than " +
           std::to_string(kResponseTopicMax) + " bytes";
  }
  if (mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) !=
      MOSQ_ERR_SUCCESS) {
    return "the response topic is not valid UTF-8 text";
  }
  // A string_view need not end in a zero byte, and the library call takes a C string.
  const std::string text(topic);
  if (mosquitto_pub_topic_check2(text.c_str(), text.size()) !=
      MOSQ_ERR_SUCCESS) {
    return "the response topic holds a wildcard ('+' or '#')";
  }
  const std::string result = Result();
  // The slash matters: result/x is allowed, a topic such as results is not.
  const bool ownResult = topic == result || StartsWith(topic, result + "/");
  // Names that begin with '$' belong to the broker. An answer elsewhere under tavix/ could land on
  // a command topic, such as another device's set/do, and be read as a command.
  if (topic.front() == '$' || (StartsWith(topic, kRoot) && !ownResult)) {
    return "the response topic " + text +
           " is the broker's or the devices' own (answers go to " + result +
           " or a topic under it, or outside " + std::string(kRoot) + ")";
  }
  return std::nullopt;
}

// There are three outcomes: not ours, ours with an error to report, or ours with a command.
Topics::Parsed Topics::ParseCommand(std::string_view topic) const {
  Parsed p;
  // The slash after the base keeps device "lab" from taking tavix/lab2/set/do. The length is
  // tested before that character is read.
  if (!StartsWith(topic, base_) || topic.size() <= base_.size() ||
      topic[base_.size()] != '/') {
    return p;
  }
  const std::string_view rest = topic.substr(base_.size() + 1);
  const std::string_view cal = service::SpecOf(service::Op::kCAL).topic.path;
  // Topics the bridge publishes itself, such as state/do, are left as not ours, without an error.
  if (!StartsWith(rest, kSet) && !StartsWith(rest, kGet) && rest != cal) {
    return p;
  }
  p.ours = true;
  const std::string suffix(rest);
  // A topic of its own before one that ends in a number: set/da/update is
  // not channel "update".
  for (service::Op op : service::AllOps()) {
    const service::BridgeTopic& t = service::SpecOf(op).topic;
    if (t.path != nullptr && !t.indexed && rest == t.path) {
      p.command = CommandTopic{op, 0, suffix};
      return p;
    }
  }
  for (service::Op op : service::AllOps()) {
    const service::OpSpec& entry = service::SpecOf(op);
    if (entry.topic.path == nullptr || !entry.topic.indexed ||
        !StartsWith(rest, entry.topic.path)) {
      continue;
    }
    // An indexed operation's first parameter is the number in the topic, and its limits apply
    // here.
    const service::ArgSpec& arg = service::SpecOf(entry.params[0].arg);
    const std::string_view text = rest.substr(std::strlen(entry.topic.path));
    const auto n = host::ParseNumber(text);
    // The number is compared with its limits before it is cast to int.
    const host::Range span{static_cast<int>(arg.lo), static_cast<int>(arg.hi)};
    if (!n) {
      p.error = host::NotANumber(arg.field, text);
    } else if (*n < span.lo || *n > span.hi) {
      p.error = host::OutOfRange(arg.field, *n, span);
    } else {
      p.command = CommandTopic{op, static_cast<int>(*n), suffix};
    }
    // The first path that matches decides; a bad number is reported and not tried against other
    // operations.
    return p;
  }
  // set/do/<bit>: one of the digital outputs.
  const std::string bitPrefix =
      std::string(service::SpecOf(service::Op::kDO).topic.path) + "/";
  if (StartsWith(rest, bitPrefix)) {
    const std::string_view text = rest.substr(bitPrefix.size());
    const auto n = host::ParseNumber(text);
    const host::Range bits{0, kOutputBits - 1};
    if (!n) {
      p.error = host::NotANumber("bit", text);
    } else if (*n < bits.lo || *n > bits.hi) {
      p.error = host::OutOfRange("bit", *n, bits);
    } else {
      // The last member marks the index as a bit: set/do/3 concerns output 3 alone, while set/do,
      // matched earlier, concerns the whole word.
      p.command =
          CommandTopic{service::Op::kDO, static_cast<int>(*n), suffix, true};
    }
    return p;
  }
  // The topic still counts as ours, so that the sender can be told which commands exist.
  p.error = "no such command topic: " + std::string(topic) +
            " (the commands are " + TopicList() + ")";
  return p;
}

}  // namespace tavix::bridge
