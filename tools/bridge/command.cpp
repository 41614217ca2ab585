/*
 * Turns an MQTT payload into a command for the device service, or into the text that says why it
 * is refused. DecodeCommand hands single-bit topics to DecodeBit; for the others it parses JSON,
 * reads the id and the lease, fills the fields and lets "mode" pick the operation. The helpers
 * return an error text, empty on success, and the first error ends the decoding. The command is
 * stored in the result last, so its presence means that the checks passed.
 */
#include "bridge/command.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/number.h"

namespace tavix::bridge {
namespace {

using nlohmann::json;

// The payload's fields for an operation: its parameters but the one its
// topic gives.
std::vector<service::Param> PayloadParams(const service::OpSpec& entry) {
  std::vector<service::Param> params;
  // With an indexed topic, params[0] comes from the topic. Leaving it out here also makes a
  // payload that names that field fail as unknown.
  for (int i = entry.topic.indexed ? 1 : 0; i < entry.paramCount; ++i) {
    params.push_back(entry.params[i]);
  }
  return params;
}

// Reads the fields of `body` (an object) into the command; returns an
// error text or "". `mode` says whether the key "mode" is accepted.
std::string ReadFields(const json& body,
                       const std::vector<service::Param>& params, bool mode,
                       service::Command& c) {
  // Every key is checked before a value is read, so a misspelt optional field is refused and not
  // silently ignored. "lease" is not accepted here: ReadLease must have taken it out already.
  for (const auto& [key, v] : body.items()) {
    bool known = key == "id" || (mode && key == "mode");
    for (const service::Param& p : params) {
      known = known || key == service::SpecOf(p.arg).field;
    }
    if (!known) return "unknown field '" + key + "'";
  }
  for (const service::Param& p : params) {
    const service::ArgSpec& arg = service::SpecOf(p.arg);
    const auto it = body.find(arg.field);
    if (it == body.end()) {
      if (p.required) return std::string(arg.field) + ": missing";
      continue;
    }
    // The JSON type decides, not the value: 5.0 is parsed as a float and refused.
    if (!it->is_number_integer()) {
      return std::string(arg.field) + ": " + it->dump() +
             " is not a whole number";
    }
    // Positive numbers arrive unsigned; past the signed range they are
    // simply too large.
    const long long n = it->is_number_unsigned()
                            ? static_cast<long long>(std::min<std::uint64_t>(
                                  it->get<std::uint64_t>(), INT64_MAX))
                            : it->get<long long>();
    // Compared in 64 bits, before the narrowing below; after it, 4294967297 would pass for 1.
    if (n < arg.lo || n > arg.hi) {
      return host::OutOfRange(
          arg.field, n,
          host::Range{static_cast<int>(arg.lo), static_cast<int>(arg.hi)});
    }
    service::FieldOf(c, p.arg) = static_cast<std::int32_t>(n);
  }
  return "";
}

// Whether a bare number may stand for the whole payload; DecodeCommand then wraps it as "value".
bool TakesValue(const service::OpSpec& entry) {
  for (const service::Param& p : PayloadParams(entry)) {
    if (p.arg == service::Arg::kValue || p.arg == service::Arg::kOutputs) {
      return true;
    }
  }
  return false;
}

// The operations that share `entry`'s topic, each picked by its mode; empty
// when the topic is its alone.
std::vector<service::Op> SharingTopic(const service::OpSpec& entry) {
  // The list includes the entry's own operation. Paths are compared as text through string_view,
  // since two equal paths need not be the same pointer.
  std::vector<service::Op> ops;
  for (service::Op op : service::AllOps()) {
    const service::BridgeTopic& t = service::SpecOf(op).topic;
    if (t.mode != nullptr && entry.topic.mode != nullptr &&
        std::string_view(t.path) == entry.topic.path) {
      ops.push_back(op);
    }
  }
  return ops;
}

// Picks the operation a "mode" names among those sharing the topic.
std::string ChooseMode(const json& body, const std::vector<service::Op>& ops,
                       service::Command& c) {
  // Without a "mode" the operation already in c, the topic's own, stays. ReadFields runs first and
  // refuses "mode" when ops is empty, so the error text below has names to list.
  const auto mode = body.find("mode");
  if (mode == body.end()) return "";
  std::string names;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const char* name = service::SpecOf(ops[i]).topic.mode;
    // A mode that is not a string equals none of the names and ends in the same error.
    if (*mode == name) {
      c.op = ops[i];
      return "";
    }
    names += std::string(i == 0                ? ""
                         : i + 1 == ops.size() ? " or "
                                               : ", ") +
             "\"" + name + "\"";
  }
  return "mode: must be " + names;
}

// A payload's "id", to be echoed in its answer; why it cannot be, or
// nothing.
std::string ReadId(const json& body, json* id) {
  const auto it = body.find("id");
  if (it == body.end()) return "";
  // An explicit null is refused too; a null id in the result means that none was given.
  if (!it->is_string() && !it->is_number()) {
    return "id: must be a string or a number";
  }
  if (it->is_string() && it->get_ref<const std::string&>().size() > kIdMax) {
    return "id: longer than " + std::to_string(kIdMax) + " bytes";
  }
  *id = *it;
  return "";
}

// Takes "lease" out of `body`: a number of seconds, more than 0 and at most
// kLeaseMax; why it cannot be, or nothing.
std::string ReadLease(json& body, std::optional<double>* lease) {
  const auto it = body.find("lease");
  if (it == body.end()) return "";
  if (!it->is_number()) return "lease: " + it->dump() + " is not a number";
  const double seconds = it->get<double>();
  if (!(seconds > 0 && seconds <= kLeaseMax)) {
    return "lease: " + it->dump() + " is not more than 0 and at most " +
           std::to_string(static_cast<int>(kLeaseMax)) + " seconds";
  }
  *lease = seconds;
  // Erased so that the later check for unknown fields does not trip over it; the iterator is
  // invalid from here on.
  body.erase(it);
  return "";
}

// The payload of set/do/<bit>.
constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";

Decoded DecodeBit(const CommandTopic& topic, std::string_view payload) {
  Decoded d;
  service::Command c;
  c.op = topic.op;
  // An exact match: "on" or "ON " with a space falls through to the JSON parser and is refused
  // there.
  if (payload == kOn || payload == kOff) {
    d.on = payload == kOn;
    d.command = c;
    return d;
  }
  // The last argument turns parse exceptions off; bad JSON gives a discarded value, which is not
  // an object and so is refused below.
  json body = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!body.is_object()) {
    d.error =
        "the payload must be ON, OFF or a JSON object such as "
        "{\"value\": true}";
    return d;
  }
  // Must come before the loop over the keys, which knows only "id" and "value".
  d.error = ReadLease(body, &d.lease);
  if (!d.error.empty()) return d;
  for (const auto& [key, v] : body.items()) {
    if (key != "id" && key != "value") {
      d.error = "unknown field '" + key + "'";
      return d;
    }
  }
  d.error = ReadId(body, &d.id);
  if (!d.error.empty()) return d;
  const auto value = body.find("value");
  if (value == body.end()) {
    d.error = "value: missing";
  } else if (!value->is_boolean()) {
    d.error = "value: " + value->dump() + " is not true or false";
  } else {
    d.on = value->get<bool>();
    d.command = c;
  }
  return d;
}

}  // namespace

// An id that breaks ReadId's rules also gives null, so an overlong one is not echoed.
json RequestId(std::string_view payload) {
  const json body = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!body.is_object()) return nullptr;
  json id;
  if (!ReadId(body, &id).empty()) return nullptr;
  return id;
}

Decoded DecodeCommand(const CommandTopic& topic, std::string_view payload) {
  if (topic.bit) return DecodeBit(topic, payload);
  Decoded d;
  const service::OpSpec& entry = service::SpecOf(topic.op);
  json body = json::object();
  // An empty or whitespace payload counts as {}: enough for an operation without required fields,
  // while others fail with "missing".
  const bool blank = payload.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank) {
    body = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (body.is_discarded()) {
      d.error = "the payload is not JSON";
      return d;
    }
  }
  // 5 becomes {"value": 5} and then meets the same checks as an object; 5.5 is wrapped as well and
  // refused by ReadFields.
  if (body.is_number() && TakesValue(entry)) {
    body = json{{"value", body}};
  }
  if (!body.is_object()) {
    d.error = TakesValue(entry)
                  ? "the payload must be a JSON object such as {\"value\": 1} "
                    "or a number"
                  : "the payload must be empty or a JSON object";
    return d;
  }
  // The id is read first so that the refusals after it can carry it in their answer.
  d.error = ReadId(body, &d.id);
  if (d.error.empty()) d.error = ReadLease(body, &d.lease);
  if (!d.error.empty()) return d;

  service::Command c;
  c.op = topic.op;
  // Fills the parameter that PayloadParams leaves out.
  if (entry.topic.indexed) {
    service::FieldOf(c, entry.params[0].arg) = topic.index;
  }
  const std::vector<service::Op> sharing = SharingTopic(entry);
  std::string error =
      ReadFields(body, PayloadParams(entry), !sharing.empty(), c);
  if (error.empty()) error = ChooseMode(body, sharing, c);
  // Tests c.op and not topic.op, so it has to follow ChooseMode, which may have changed the
  // operation.
  if (error.empty() && d.lease && c.op != service::Op::kDO &&
      c.op != service::Op::kDA) {
    error =
        "lease: only an output's command takes one (set/do, set/do/<bit>, "
        "set/da/<channel>)";
  }
  if (!error.empty()) {
    d.error = error;
    return d;
  }
  d.command = c;
  return d;
}

}  // namespace tavix::bridge
