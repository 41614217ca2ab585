/*
 * Turns device replies into JSON payloads. Readings and command results judge a reply by the same
 * rule: a negative result or a non-empty message is a failure, and FailureKind and FailureText
 * then give its short word and its sentence. A successful reply contributes its values instead,
 * and a result also repeats the arguments of the request.
 */
#include "bridge/payload.h"

#include "bridge/input_values.h"
#include "mqtt/bridge_wire.h"
#include "tavix.h"

namespace tavix::bridge {

using nlohmann::json;
namespace wire = mqtt::wire;

// The order of the tests matters: the reply for a full queue carries both the error "busy" and a
// message, so testing the message first would report it as "offline".
std::string FailureKind(const Reply& o) {
  if (!o.error.empty()) return o.error;
  if (!o.message.empty()) return "offline";
  return o.result == TAVIX_ERR_REFUSED ? "refused" : "no-reply";
}

std::string FailureText(const Reply& o, const std::string& what) {
  if (!o.message.empty()) return o.message;
  if (o.result == TAVIX_ERR_REFUSED) return "the device refused " + what;
  return "no valid reply from the device to " + what +
         ": it did not answer in time or the reply did not verify";
}

json ReadingPayload(const Reading& r, std::uint64_t seq) {
  json j{{wire::kTime, r.time}, {wire::kSeq, seq}};
  const bool analog = r.kind == Reading::Kind::kAnalog;
  // The message is tested as well because `result` is 0 by default, which would otherwise pass for
  // a successful read.
  if (r.reply.result < 0 || !r.reply.message.empty()) {
    j[wire::kError] = FailureKind(r.reply);
    j[wire::kMessage] =
        FailureText(r.reply, analog ? "the conversion of analog input " +
                                          std::to_string(r.channel)
                                    : std::string("the digital input read"));
    return j;
  }
  if (!analog) {
    j[wire::kValue] = r.reply.result;
    return j;
  }
  j[wire::kCode] = r.reply.result;
  // With range -1 the raw code goes out without millivolts; range 0 passes the test and is
  // converted.
  if (r.range >= 0) {
    j[wire::kRange] = r.range;
    j[wire::kMillivolts] = Tavix_ADV(r.range, r.reply.result);
  }
  if (r.input && r.value) AddInputValue(j, *r.input, *r.value);
  return j;
}

namespace {

json Head(const std::string& command, const json& id) {
  json j{{"command", command}};
  // A request without an id gets an answer without the key, not one with "id": null.
  if (!id.is_null()) j["id"] = id;
  return j;
}

// "the analog output load on channel 2": the operation's wording and the
// argument its topic gives.
std::string What(const service::Command& c) {
  const service::OpSpec& entry = service::SpecOf(c.op);
  std::string what = entry.what;
  // An indexed operation must have its index as the first parameter: params[0] is read here
  // without a look at paramCount.
  if (entry.topic.indexed) {
    const service::Arg arg = entry.params[0].arg;
    what += std::string(arg == service::Arg::kChannel ? " on " : " at ") +
            service::SpecOf(arg).field + " " +
            std::to_string(service::FieldOf(c, arg));
  }
  return what;
}

}  // namespace

json ResultPayload(const std::string& command, const json& id,
                   const service::Command& c, const Reply& o) {
  json j = Head(command, id);
  const bool ok = o.message.empty() && o.result >= 0;
  j["ok"] = ok;
  if (!ok) {
    j["error"] = FailureKind(o);
    j["message"] = FailureText(o, What(c));
    return j;
  }
  // The fields the request gave, the topic's included.
  const service::OpSpec& entry = service::SpecOf(c.op);
  for (int i = 0; i < entry.paramCount; ++i) {
    const service::Arg arg = entry.params[i].arg;
    if (arg == service::Arg::kSetting) continue;
    j[service::SpecOf(arg).field] = service::FieldOf(c, arg);
  }
  if (entry.topic.mode != nullptr) j["mode"] = entry.topic.mode;
  // What a read command read.
  switch (c.op) {
    case service::Op::kInfo:
      j["device_id"] = o.deviceId;
      j["info_word"] = o.infoWord;
      break;
    case service::Op::kRDA:
    case service::Op::kRDO:
    case service::Op::kEepRead:
      j["value"] = o.result;
      break;
    default:
      break;
  }
  return j;
}

json RejectPayload(const std::string& command, const json& id,
                   const std::string& message) {
  json j = Head(command, id);
  j["ok"] = false;
  j["error"] = "bad-command";
  j["message"] = message;
  return j;
}

}  // namespace tavix::bridge
