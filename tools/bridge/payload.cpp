#include "payload.h"

#include "tavix.h"

namespace tavix::bridge {

using nlohmann::json;

const char* FailureKind(const Reply& o) {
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
  json j{{"time", r.time}, {"seq", seq}};
  const bool analog = r.kind == Reading::Kind::kAnalog;
  if (r.reply.result < 0 || !r.reply.message.empty()) {
    j["error"] = FailureKind(r.reply);
    j["message"] =
        FailureText(r.reply, analog ? "the conversion of analog input " +
                                          std::to_string(r.channel)
                                    : std::string("the digital input read"));
    return j;
  }
  if (!analog) {
    j["value"] = r.reply.result;
    return j;
  }
  j["code"] = r.reply.result;
  if (r.range >= 0) {
    j["range"] = r.range;
    j["millivolts"] = Tavix_ADV(r.range, r.reply.result);
  }
  return j;
}

namespace {

json Head(const std::string& command, const json& id) {
  json j{{"command", command}};
  if (!id.is_null()) j["id"] = id;
  return j;
}

std::string What(const Request& c) {
  switch (c.kind) {
    case CommandKind::kDo:
      return "the digital output write";
    case CommandKind::kDaWrite:
      return std::string("the analog output ") + (c.load ? "load" : "write") +
             " on channel " + std::to_string(c.channel);
    case CommandKind::kDaUpdate:
      return "the analog output update";
    case CommandKind::kEepromWrite:
      return "the EEPROM write at address " + std::to_string(c.address);
    case CommandKind::kCal:
      return "the calibration";
  }
  return "the command";
}

}  // namespace

json ResultPayload(const std::string& command, const json& id, const Request& c,
                   const Reply& o) {
  json j = Head(command, id);
  const bool ok = o.message.empty() && o.result >= 0;
  j["ok"] = ok;
  if (!ok) {
    j["error"] = FailureKind(o);
    j["message"] = FailureText(o, What(c));
    return j;
  }
  switch (c.kind) {
    case CommandKind::kDo:
      j["value"] = c.value;
      break;
    case CommandKind::kDaWrite:
      j["channel"] = c.channel;
      j["value"] = c.value;
      j["mode"] = c.load ? "load" : "write";
      break;
    case CommandKind::kEepromWrite:
      j["address"] = c.address;
      j["value"] = c.value;
      break;
    case CommandKind::kDaUpdate:
    case CommandKind::kCal:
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
