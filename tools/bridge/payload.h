// The JSON payloads the bridge publishes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/command.h"
#include "host/channels.h"

namespace tavix::bridge {

// The device's answer to an exchange: a value (0..65535) or 0 for success,
// TAVIX_ERR_LINK or TAVIX_ERR_REFUSED; `message` says more when there is
// no device to ask at all.
struct Reply {
  std::int32_t result = 0;
  std::string message;  // set when the exchange could not be made
  // The command never reached the device: "busy" (the queue was full),
  // "expired" (it waited too long), "stopped" (the bridge is stopping).
  std::string error;
  // The identification's answer (get/info): -1 for other commands.
  std::int32_t deviceId = -1, infoWord = -1;
};

// One sample from the device service.
struct Reading {
  enum class Kind { kAnalog, kDigital } kind = Kind::kAnalog;
  int channel = 0;
  int setting = 0;
  int range = -1;   // -1: no millivolts
  double time = 0;  // seconds since 1970-01-01 UTC
  Reply reply;
  // A channel file's input: its value in the unit (input_values.h).
  const host::InputChannel* input = nullptr;
  std::optional<host::InputSummary> value;
};

// {"time":..,"seq":..,"code":..,"millivolts":..} for an analog reading,
// {"time":..,"seq":..,"value":..} for the digital inputs, and for a failed
// or refused one {"time":..,"seq":..,"error":"no-reply","message":..}.
nlohmann::json ReadingPayload(const Reading& r, std::uint64_t seq);

// "no-reply", "refused", "offline", or the reply's `error`: the kind of a
// failed reply.
std::string FailureKind(const Reply& o);
// A sentence saying what went wrong, naming `what` ("the DO command").
std::string FailureText(const Reply& o, const std::string& what);

// The answer on .../result: {"command":"set/do","id":..,"ok":true,...}.
nlohmann::json ResultPayload(const std::string& command,
                             const nlohmann::json& id,
                             const service::Command& c, const Reply& o);
// A command refused before it reached the device.
nlohmann::json RejectPayload(const std::string& command,
                             const nlohmann::json& id,
                             const std::string& message);

}  // namespace tavix::bridge
