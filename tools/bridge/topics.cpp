/*
 * Makes the topic names of one device and reads them back from incoming messages. A Topics object
 * fixes its name, base and alarm names when built, and its other methods are const and work from
 * those. Incoming topics go through ParseAck or ParseCommand, which tell a foreign topic from one
 * of this device's that is wrong, so the caller can ignore the first and answer the second.
 * Command topics come from the operations' table, for parsing as for the error text.
 * CheckResponseTopic does not check its prefix again; the rules for that are in
 * CheckResponsePrefix.
 */
#include "bridge/topics.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/argument_ranges.h"
#include "host/number.h"
#include "mqtt/bridge_wire.h"
#include "mqtt/topic_text.h"

namespace tavix::bridge {
namespace {

// Command topics are set/..., get/... and the calibration's.
constexpr std::string_view kSet = "set/";
constexpr std::string_view kGet = "get/";
// Ends in a slash: the constructor appends the device name directly, and CheckResponsePrefix cuts
// the last character to get the bare root.
constexpr std::string_view kRoot = mqtt::wire::kRoot;

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// and nothing is read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "set/do, set/da/<channel>, ... and cal": every command topic, once.
std::string TopicList() {
  std::vector<std::string> topics;
  for (service::Op op : service::AllOps()) {
    const service::OpSpec& entry = service::SpecOf(op);
    if (entry.topic.path == nullptr) continue;
    std::string t = entry.topic.path;
    if (entry.topic.indexed) {
      // An indexed path already ends in its slash, so the placeholder follows directly: "set/da/"
      // becomes "set/da/<channel>".
      t += std::string("<") + service::SpecOf(entry.params[0].arg).field + ">";
    }
    // Operations that differ by the payload's "mode" share a path. A search in the vector drops
    // the repeats and keeps the table's order, which a set would not.
    if (std::find(topics.begin(), topics.end(), t) == topics.end()) {
      topics.push_back(t);
    }
  }
  // The topic per bit has no entry of its own in the table; ParseCommand handles it separately, so
  // the list adds it by hand.
  topics.push_back(std::string(service::SpecOf(service::Op::kDO).topic.path) +
                   "/<bit>");
  std::string list;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // Nothing before the first, " and " before the last, a comma otherwise: "a, b and c".
    list += (i == 0 ? "" : i + 1 == topics.size() ? " and " : ", ") + topics[i];
  }
  return list;
}

}  // namespace

// base_ is built from name_, because the argument has been moved from by then. Members are
// initialised in the order the class declares them, so name_ must stay declared before base_.
Topics::Topics(std::string name, std::vector<std::string> alarms)
    : name_(std::move(name)),
      base_(std::string(kRoot) + name_),
      alarms_(std::move(alarms)) {}

std::string Topics::Status() const { return base_ + "/" + mqtt::wire::kStatus; }
std::string Topics::Info() const { return base_ + "/" + mqtt::wire::kInfo; }
std::string Topics::AnalogInput(int channel) const {
  return base_ + "/" + mqtt::wire::kAnalogInput + std::to_string(channel);
}
std::string Topics::DigitalInputs() const {
  return base_ + "/" + mqtt::wire::kDigitalInputs;
}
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
std::string Topics::AlarmState(const std::string& alarm) const {
  return base_ + "/state/alarm/" + alarm;
}
std::string Topics::AlarmAck(const std::string& alarm) const {
  return base_ + "/ack/" + alarm;
}
std::string Topics::AckFilter() const { return base_ + "/ack/+"; }

// The prefix ends in a slash, so device "lab" does not take "lab2/ack/..." for its own. Once
// `ours` is set, the result holds either an alarm or an error.
Topics::Ack Topics::ParseAck(std::string_view topic) const {
  Ack a;
  const std::string prefix = base_ + "/ack/";
  if (!StartsWith(topic, prefix)) return a;
  a.ours = true;
  const std::string_view name = topic.substr(prefix.size());
  for (const std::string& alarm : alarms_) {
    if (name == alarm) {
      a.alarm = alarm;
      return a;
    }
  }
  a.error = "no such alarm: " + std::string(name) +
            (alarms_.empty() ? std::string(" (the channel file has none)")
                             : " (the alarms are those of the channel file)");
  return a;
}

std::string Topics::StateFilter() const { return base_ + "/state/#"; }
// In MQTT "set/#" also matches the bare level "set", so such a message can arrive; ParseCommand
// treats it as foreign because it looks for "set/".
std::string Topics::SetFilter() const {
  return base_ + "/" + std::string(kSet) + "#";
}
std::string Topics::GetFilter() const {
  return base_ + "/" + std::string(kGet) + "#";
}
// The operation must have a path in the table, as appending a null pointer to a string is
// undefined.
std::string Topics::Cal() const {
  return base_ + "/" + service::SpecOf(service::Op::kCAL).topic.path;
}
std::string Topics::DigitalOutputCommand(int bit) const {
  return base_ + "/" + service::SpecOf(service::Op::kDO).topic.path + "/" +
         std::to_string(bit);
}

std::optional<std::string> CheckResponsePrefix(std::string_view prefix) {
  const std::string text(prefix);
  // Has to come first: front() and back() further down need at least one character.
  if (prefix.empty()) return "the response prefix is empty";
  // Half of 256 is 128 bytes, so even the longest prefix leaves 127 for the requester's part after
  // the slash.
  if (prefix.size() > kResponseTopicMax / 2) {
    return "the response prefix is longer than " +
           std::to_string(kResponseTopicMax / 2) + " bytes";
  }
  if (auto bad = mqtt::CheckTopicText("the response prefix", prefix))
    return bad;
  if (mosquitto_pub_topic_check2(text.c_str(), text.size()) !=
      MOSQ_ERR_SUCCESS) {
    return "the response prefix holds a wildcard ('+' or '#')";
  }
  // Starting with the root catches "tavix/x", and the last comparison catches "tavix" alone;
  // "tavixlog" is another first level and passes.
  if (prefix.front() == '$' || prefix.front() == '/' || prefix.back() == '/' ||
      StartsWith(prefix, kRoot) ||
      prefix == kRoot.substr(0, kRoot.size() - 1)) {
    return "the response prefix " + text +
           " must be topic levels without a leading or trailing '/', "
           "outside $ and " +
           std::string(kRoot);
  }
  return std::nullopt;
}

std::optional<std::string> Topics::CheckResponseTopic(
    std::string_view topic, std::string_view prefix) const {
  if (topic.empty()) return "the response topic is empty";
  if (topic.size() > kResponseTopicMax) {
    return "the response topic is longer than " +
           std::to_string(kResponseTopicMax) + " bytes";
  }
  if (auto bad = mqtt::CheckTopicText("the response topic", topic)) return bad;
  const std::string text(topic);
  if (mosquitto_pub_topic_check2(text.c_str(), text.size()) !=
      MOSQ_ERR_SUCCESS) {
    return "the response topic holds a wildcard ('+' or '#')";
  }
  const std::string result = Result();
  // The device's own result topic is accepted whatever the prefix is, so answers there work
  // without one.
  if (topic == result || StartsWith(topic, result + "/")) return std::nullopt;
  // The slash makes the match end at a level: "replies" admits "replies/a" but not "replies2/a".
  // The size test below also refuses "replies/" with nothing after it, and an empty prefix admits
  // nothing.
  const std::string space = std::string(prefix) + "/";
  if (!prefix.empty() && StartsWith(topic, space) &&
      topic.size() > space.size()) {
    return std::nullopt;
  }
  return "the response topic " + text + " is outside the answers' space (" +
         result + " and the topics under it" +
         (prefix.empty() ? std::string()
                         : ", or the topics under " + std::string(prefix)) +
         ")";
}

bool Topics::OwnsRetained(std::string_view topic) const {
  if (topic == Status() || topic == Info() || topic == DigitalOutputsState()) {
    return true;
  }
  const std::string state = base_ + "/state/";
  if (!StartsWith(topic, state)) return false;
  const std::string_view rest = topic.substr(state.size());
  constexpr std::string_view kAlarm = "alarm/";
  if (StartsWith(rest, kAlarm)) {
    const std::string_view name = rest.substr(kAlarm.size());
    // The whole rest must equal an alarm's name, so "tank_high/x" and an empty name are not owned.
    return std::find(alarms_.begin(), alarms_.end(), name) != alarms_.end();
  }
  struct Family {
    std::string_view prefix;
    host::Range indexes;
  };
  const Family families[] = {{"do/", {0, kOutputBits - 1}},
                             {"da/", host::kChannelRange},
                             {"di/", {0, kInputBits - 1}},
                             {"eeprom/", host::kAddressRange}};
  for (const Family& f : families) {
    // No prefix here begins another, so the first that matches decides and the loop need not go
    // on.
    if (!StartsWith(rest, f.prefix)) continue;
    // As the bridge writes them: decimal, no leading zero.
    const std::string_view text = rest.substr(f.prefix.size());
    const auto n = host::ParseNumber(text);
    // Turning the number back into text rejects other spellings: "07" parses as 7, and "7" is not
    // "07".
    return n && f.indexes.Contains(*n) && std::to_string(*n) == text;
  }
  return false;
}

Topics::Parsed Topics::ParseCommand(std::string_view topic) const {
  Parsed p;
  // The character after the base must be a slash: "tavix/lab2/set/do" begins with "tavix/lab" but
  // goes on with "2". The size is tested before the index is used.
  if (!StartsWith(topic, base_) || topic.size() <= base_.size() ||
      topic[base_.size()] != '/') {
    return p;
  }
  const std::string_view rest = topic.substr(base_.size() + 1);
  const std::string_view cal = service::SpecOf(service::Op::kCAL).topic.path;
  // Other topics of the device, such as its state, are left as foreign, so a message there does
  // not earn an error answer.
  if (!StartsWith(rest, kSet) && !StartsWith(rest, kGet) && rest != cal) {
    return p;
  }
  // From here on each return carries a command or an error text.
  p.ours = true;
  const std::string suffix(rest);
  // A topic of its own before one that ends in a number: set/da/update is
  // not channel "update".
  for (service::Op op : service::AllOps()) {
    const service::BridgeTopic& t = service::SpecOf(op).topic;
    // The first operation in the table with this path is taken, so the table's order sets the
    // default that a payload's "mode" may change.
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
    const service::ArgSpec& arg = service::SpecOf(entry.params[0].arg);
    const std::string_view text = rest.substr(std::strlen(entry.topic.path));
    const auto n = host::ParseNumber(text);
    const host::Range span{static_cast<int>(arg.lo), static_cast<int>(arg.hi)};
    if (!n) {
      p.error = host::NotANumber(arg.field, text);
    } else if (*n < span.lo || *n > span.hi) {
      // The number is compared before it is cast to int, so a huge one is reported as out of range
      // and cannot wrap into a valid channel.
      p.error = host::OutOfRange(arg.field, *n, span);
    } else {
      p.command = CommandTopic{op, static_cast<int>(*n), suffix};
    }
    return p;
  }
  // set/do/<bit>: one of the digital outputs.
  const std::string bitPrefix =
      std::string(service::SpecOf(service::Op::kDO).topic.path) + "/";
  // Reached when no entry of the table matched. "set/do/3" gives the operation of "set/do" with
  // index 3 and the bit flag set, which sets it apart from a write of the whole word.
  if (StartsWith(rest, bitPrefix)) {
    const std::string_view text = rest.substr(bitPrefix.size());
    const auto n = host::ParseNumber(text);
    const host::Range bits{0, kOutputBits - 1};
    if (!n) {
      p.error = host::NotANumber("bit", text);
    } else if (*n < bits.lo || *n > bits.hi) {
      p.error = host::OutOfRange("bit", *n, bits);
    } else {
      p.command =
          CommandTopic{service::Op::kDO, static_cast<int>(*n), suffix, true};
    }
    return p;
  }
  // A set/ or get/ topic that fits nothing, such as "set/xyz", gets the full list, so the sender
  // sees what would have worked.
  p.error = "no such command topic: " + std::string(topic) +
            " (the commands are " + TopicList() + ")";
  return p;
}

}  // namespace tavix::bridge
