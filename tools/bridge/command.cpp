#include "command.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "number.h"

namespace tavix::bridge {
namespace {

using nlohmann::json;

struct Field {
  const char* key;
  cli::Range span;
  int* into;
  bool required;
};

// Reads the fields of `body` (an object) into the command; returns an
// error text or "". `extra` names the further keys a command accepts.
std::string ReadFields(const json& body, std::initializer_list<Field> fields,
                       std::initializer_list<const char*> extra) {
  for (const auto& [key, v] : body.items()) {
    bool known = key == "id";
    for (const Field& f : fields) known = known || key == f.key;
    for (const char* e : extra) known = known || key == e;
    if (!known) return "unknown field '" + key + "'";
  }
  for (const Field& f : fields) {
    const auto it = body.find(f.key);
    if (it == body.end()) {
      if (f.required) return std::string(f.key) + ": missing";
      continue;
    }
    if (!it->is_number_integer()) {
      return std::string(f.key) + ": " + it->dump() + " is not a whole number";
    }
    // Positive numbers arrive unsigned; past the signed range they are
    // simply too large.
    const long long n = it->is_number_unsigned()
                            ? static_cast<long long>(std::min<std::uint64_t>(
                                  it->get<std::uint64_t>(), INT64_MAX))
                            : it->get<long long>();
    if (n < f.span.lo || n > f.span.hi) return OutOfRange(f.key, n, f.span);
    *f.into = static_cast<int>(n);
  }
  return "";
}

bool TakesValue(CommandKind k) {
  return k == CommandKind::kDo || k == CommandKind::kDaWrite ||
         k == CommandKind::kEepromWrite;
}

}  // namespace

json RequestId(std::string_view payload) {
  const json body = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!body.is_object()) return nullptr;
  const auto id = body.find("id");
  if (id == body.end() || (!id->is_string() && !id->is_number())) {
    return nullptr;
  }
  return *id;
}

Decoded DecodeCommand(const CommandTopic& topic, std::string_view payload) {
  Decoded d;
  json body = json::object();
  const bool blank = payload.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank) {
    body = json::parse(payload.begin(), payload.end(), nullptr, false);
    if (body.is_discarded()) {
      d.error = "the payload is not JSON";
      return d;
    }
  }
  if (body.is_number() && TakesValue(topic.kind)) {
    body = json{{"value", body}};
  }
  if (!body.is_object()) {
    d.error = TakesValue(topic.kind)
                  ? "the payload must be a JSON object such as {\"value\": 1} "
                    "or a number"
                  : "the payload must be empty or a JSON object";
    return d;
  }
  if (const auto id = body.find("id"); id != body.end()) {
    if (!id->is_string() && !id->is_number()) {
      d.error = "id: must be a string or a number";
      return d;
    }
    d.id = *id;
  }

  Request c;
  c.kind = topic.kind;
  std::string error;
  switch (topic.kind) {
    case CommandKind::kDo:
      error =
          ReadFields(body, {{"value", cli::kOutputsRange, &c.value, true}}, {});
      break;
    case CommandKind::kDaWrite: {
      c.channel = topic.index;
      error = ReadFields(body,
                         {{"value", cli::kValueRange, &c.value, true},
                          {"setting", cli::kSettingRange, &c.setting, false}},
                         {"mode"});
      if (!error.empty()) break;
      if (const auto mode = body.find("mode"); mode != body.end()) {
        if (*mode == "load") {
          c.load = true;
        } else if (*mode != "write") {
          error = "mode: must be \"write\" or \"load\"";
        }
      }
      break;
    }
    case CommandKind::kEepromWrite:
      c.address = topic.index;
      error =
          ReadFields(body, {{"value", cli::kValueRange, &c.value, true}}, {});
      break;
    case CommandKind::kDaUpdate:
    case CommandKind::kCal:
      error = ReadFields(body, {}, {});
      break;
  }
  if (!error.empty()) {
    d.error = error;
    return d;
  }
  d.command = c;
  return d;
}

}  // namespace tavix::bridge
